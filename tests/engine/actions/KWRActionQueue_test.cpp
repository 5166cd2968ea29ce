/*
 * Checks the run order that KWRActionQueue gives to actions pushed in any order, using real action
 * kinds over items of a scratch tree. The expected orders show file deletions first in push order,
 * then folder deletions newest first, then copies and folder creations in push order, then folder
 * information newest first. Rollback queues go ahead of all of these, newest queue first. The
 * tests also cover clearing, copying the queue, slicing a window out of the weight queues, and
 * weights outside the known groups.
 */
#include "engine/actions/KWRActionQueue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ActionTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectActionCopyRight.h"
#include "engine/actions/KWRObjectActionCreateDirRight.h"
#include "engine/actions/KWRObjectActionDeleteDirRight.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/actions/KWRObjectActionSetDirInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using actions_test::ProbeAction;

// Named actions of the real kinds over items of a scratch tree, so that a test can push them in
// any order and read the run order back as names.
class NamedActions {
 public:
  // root_ adopts the new info object's reference; every item and copy destination hangs off it.
  NamedActions() : root_(Ref::adopt(new KWRLocalFSObjectInfo(dir_.path()))) {}

  KWRObjectAction* fileDeletion(const std::string& name) {
    // The Ref made by item() is released at the end of this statement, after the action has been
    // built from its pointer.
    return add(name, new KWRObjectActionDeleteRight(item(name).get()));
  }
  KWRObjectAction* folderDeletion(const std::string& name) {
    return add(name, new KWRObjectActionDeleteDirRight(item(name).get()));
  }
  KWRObjectAction* copy(const std::string& name) {
    return add(name, new KWRObjectActionCopyRight(item(name).get(), root_.get()));
  }
  KWRObjectAction* folderCreation(const std::string& name) {
    return add(name, new KWRObjectActionCreateDirRight(item(name).get(), root_.get(),
                                                       item(name + "-new").get()));
  }
  KWRObjectAction* folderInformation(const std::string& name) {
    return add(name, new KWRObjectActionSetDirInfo(item(name).get(), item(name).get()));
  }

  // at() throws for an action that this object did not create.
  std::string nameOf(KWRObjectAction* action) const { return names_.at(action); }
  std::vector<std::string> names(const KWRActionQueue::FIFO& queue) const {
    std::vector<std::string> out;
    for (KWRObjectAction* action : queue)
      out.push_back(nameOf(action));
    return out;
  }
  // Empties the queue in run order.
  std::vector<std::string> drain(KWRActionQueue& queue) const {
    std::vector<std::string> out;
    while (!queue.empty()) {
      out.push_back(nameOf(queue.front()));
      queue.pop();
    }
    return out;
  }

 private:
  // The sub-item is virtual, so nothing needs to exist on disk for an action to name it.
  Ref item(const std::string& name) { return Ref::adopt(root_->copyVirtualSubItemWithName(name)); }
  KWRObjectAction* add(const std::string& name, KWRObjectAction* action) {
    // The queue stores raw pointers, and this vector owns the actions; members are destroyed in
    // reverse order, so the actions go before root_ and the scratch folder.
    actions_.emplace_back(action);
    names_[action] = name;
    return action;
  }

  tdm::test::ScratchFolder dir_;
  Ref root_;
  std::vector<std::unique_ptr<KWRObjectAction>> actions_;
  std::map<KWRObjectAction*, std::string> names_;
};

using Names = std::vector<std::string>;

TEST(KWRActionQueueTest, RunsDeletionsFirstAndFolderInformationLast) {
  NamedActions a;
  KWRActionQueue queue;
  // Pushed the way a comparison finds them: outer folders before their content.
  queue.push(a.copy("e"));
  queue.push(a.folderDeletion("c"));
  queue.push(a.folderInformation("g"));
  queue.push(a.fileDeletion("a"));
  queue.push(a.folderCreation("x"));
  queue.push(a.folderDeletion("c/d"));
  queue.push(a.fileDeletion("b"));
  queue.push(a.copy("f"));
  queue.push(a.folderInformation("g/h"));
  EXPECT_EQ(queue.size(), 9u);
  EXPECT_EQ(a.nameOf(queue.lastPushedAction()), "g/h");

  // Example: folder deletions c then c/d come out as c/d, c, and folder information g then g/h
  // comes out as g/h, g, while e, x, f keep their push order.
  EXPECT_EQ(a.drain(queue), (Names{"a", "b", "c/d", "c", "e", "x", "f", "g/h", "g"}));
  EXPECT_EQ(queue.size(), 0u);
  // On an empty queue, front() gives nullptr instead of failing.
  EXPECT_EQ(queue.front(), nullptr);
  queue.pop();  // popping an empty queue does nothing
  EXPECT_TRUE(queue.empty());
}

TEST(KWRActionQueueTest, RollbackQueuesRunFirstNewestFirst) {
  NamedActions a;
  KWRActionQueue queue;
  queue.push(a.fileDeletion("a"));
  queue.push(a.copy("e"));
  queue.push(a.folderInformation("g"));
  queue.addRollbackQueue({a.copy("r1"), a.copy("r2")});
  queue.addRollbackQueue({a.copy("s1"), a.copy("s2")});
  // Size 7 is the 3 ordinary actions plus 2 from each non-empty rollback queue, so the empty one
  // adds nothing.
  queue.addRollbackQueue({});  // nothing to run again: no rollback queue
  EXPECT_EQ(queue.size(), 7u);
  EXPECT_TRUE(queue.hasRollbackOrOrdinaryActions());

  EXPECT_EQ(a.nameOf(queue.front()), "s1");
  queue.pop();
  // A rollback queue added while another is being served goes before the rest of it.
  queue.addRollbackQueue({a.copy("t")});
  // After s1 is popped, t goes ahead of s2; within each rollback queue the actions keep their
  // given order.
  EXPECT_EQ(a.drain(queue), (Names{"t", "s2", "r1", "r2", "a", "e", "g"}));
}

TEST(KWRActionQueueTest, ClearingKeepsOnlyFolderInformation) {
  NamedActions a;
  KWRActionQueue queue;
  queue.push(a.fileDeletion("a"));
  queue.push(a.folderDeletion("c"));
  queue.push(a.folderInformation("g"));
  queue.push(a.copy("e"));
  queue.push(a.folderInformation("g/h"));
  queue.addRollbackQueue({a.copy("r")});
  queue.clearEverythingExceptFolderUpdates();
  // Rollback queues are dropped too, so nothing but folder information is left.
  EXPECT_FALSE(queue.hasRollbackOrOrdinaryActions());
  EXPECT_EQ(a.drain(queue), (Names{"g/h", "g"}));
}

TEST(KWRActionQueueTest, CopyHoldsTheSameActionsAndIsServedOnItsOwn) {
  NamedActions a;
  KWRActionQueue queue;
  queue.push(a.copy("e"));
  queue.push(a.fileDeletion("a"));
  queue.addRollbackQueue({a.copy("r")});
  // The copy holds the same action pointers but has its own order state, so draining it leaves the
  // original at 3 with r still in front.
  KWRActionQueue copy(queue);
  EXPECT_EQ(copy.lastPushedAction(), queue.lastPushedAction());
  EXPECT_EQ(a.drain(copy), (Names{"r", "a", "e"}));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(a.nameOf(queue.front()), "r");
}

TEST(KWRActionQueueTest, SubQueueWindowsOverTheWeightQueues) {
  NamedActions a;
  KWRActionQueue queue;
  queue.push(a.copy("e"));
  queue.push(a.fileDeletion("a"));
  queue.push(a.copy("f"));
  queue.push(a.folderDeletion("c"));
  queue.push(a.copy("g"));
  queue.push(a.folderDeletion("c/d"));
  queue.push(a.folderInformation("i"));
  queue.push(a.fileDeletion("b"));
  queue.push(a.folderInformation("i/j"));
  // Run order: a b c/d c e f g i/j i.
  struct Case {
    size_t location, length;
    Names expected;
  };
  // Each window is taken over the run order above: a location at or past 9 gives nothing, and a
  // length that runs past the end is cut short, so {6, 5} yields the last three.
  const Case cases[] = {
      {0, 3, {"a", "b", "c/d"}},
      {3, 2, {"c", "e"}},
      {6, 5, {"g", "i/j", "i"}},
      {8, 1, {"i"}},
      {9, 1, {}},
      {20, 3, {}},
      // No length: everything from the location on.
      {0, 0, {"a", "b", "c/d", "c", "e", "f", "g", "i/j", "i"}},
      {5, 0, {"f", "g", "i/j", "i"}},
      {9, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.location) + "+" + std::to_string(c.length));
    EXPECT_EQ(a.names(queue.subQueueWithRange(c.location, c.length)), c.expected);
  }
  EXPECT_EQ(queue.size(), 9u);  // slicing takes nothing out

  // Rollback queues are not part of a window; the caller is warned.
  queue.addRollbackQueue({a.copy("r")});
  testing::internal::CaptureStderr();
  // The window still covers only the weight queues and leaves out r; the warning goes to stderr,
  // which is captured here.
  Names window = a.names(queue.subQueueWithRange(3, 2));
  std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(window, (Names{"c", "e"}));
  EXPECT_NE(warning.find("not supported with rollbackQueue"), std::string::npos);
}

TEST(KWRActionQueueTest, WeightsOutsideTheFourQueuesRunWithTheOrdinaryActions) {
  KWRActionQueue queue;
  // The probes live on the stack and the queue does not own them; weights 7 and -1 keep their push
  // order behind the weight-0 action.
  ProbeAction first({}, 7), deletion({}, 0), second({}, -1);
  queue.push(&first);
  queue.push(&deletion);
  queue.push(&second);
  EXPECT_EQ(queue.front(), &deletion);
  queue.pop();
  EXPECT_EQ(queue.front(), &first);
  queue.pop();
  EXPECT_EQ(queue.front(), &second);
}

}  // namespace
