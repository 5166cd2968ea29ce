/*
 * Checks the factory functions that decide whether a planned copy or overwrite stays a plain one
 * or becomes a hard-link action. The decision uses the process-wide hard-link registry, which is
 * cleared around each test. The first name of a multiply-linked source is planned as a copy, and
 * its later names become links to that planned copy. A planned copy marked for deletion gets no
 * links, and the created and linked counts are kept apart.
 */
#include "engine/actions/KWRObjectActionCreateNew.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectActionCopyLeft.h"
#include "engine/actions/KWRObjectActionCopyRight.h"
#include "engine/actions/KWRObjectActionCreateHardLinkLeft.h"
#include "engine/actions/KWRObjectActionCreateHardLinkRight.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkRight.h"
#include "engine/actions/KWRObjectActionOverwriteRight.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilStatistics.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

// Three names of one source file, and a destination folder.
class KWRObjectActionCreateNewTest : public testing::Test {
 protected:
  // src/a, src/b and src/c are three names of one file, while src/plain has a single name. The
  // sources vector keeps that order, which the tests index into.
  KWRObjectActionCreateNewTest() {
    KWRFSObjectInfoClearHardLinkCorrespondance();
    dir_.folder("src");
    dir_.folder("dst");
    std::string first = dir_.file("src/a", "linked");
    for (const char* other : {"b", "c"}) {
      EXPECT_EQ(link(first.c_str(), ((dir_ / "src/") + other).c_str()), 0);
    }
    dir_.file("src/plain", "plain");
    for (const char* name : {"a", "b", "c", "plain"})
      sources.push_back(object(std::string("src/") + name));
    destination = object("dst");
  }
  ~KWRObjectActionCreateNewTest() override { KWRFSObjectInfoClearHardLinkCorrespondance(); }

  Ref object(const std::string& relative) {
    return Ref::adopt(new KWRLocalFSObjectInfo(dir_ / relative));
  }

  tdm::test::ScratchFolder dir_;
  std::vector<Ref> sources;
  Ref destination;
};

TEST_F(KWRObjectActionCreateNewTest, LaterLinksOfAFileBecomeLinksToItsFirstCopy) {
  std::vector<std::unique_ptr<KWRObjectAction>> planned;
  for (const Ref& source : sources)
    planned.emplace_back(KWRObjectActionCopyRightCreateNew(source.get(), destination.get()));

  // The first name of the linked file becomes a plain copy, which the registry records as the
  // target of later links.
  ASSERT_NE(dynamic_cast<KWRObjectActionCopyRight*>(planned[0].get()), nullptr);
  for (int i : {1, 2}) {
    auto* link = dynamic_cast<KWRObjectActionCreateHardLinkRight*>(planned[i].get());
    ASSERT_NE(link, nullptr) << i;
    // The link points at the planned copy of the first name, in the destination folder.
    EXPECT_EQ(link->getInfoLeft()->name(), "a");
    EXPECT_EQ(link->getInfoLeft()->parent(), destination.get());
    // The link's left item is the planned copy named "a" under the destination, flagged as planned
    // rather than existing, and the new link takes the source's own name.
    EXPECT_EQ(link->getInfoLeft()->getHardLinkFlag(), kKWRHardLinkPlanned);
    EXPECT_EQ(link->getInfoRight(), destination.get());
    EXPECT_EQ(link->newName(), sources[i]->name());
  }
  EXPECT_NE(dynamic_cast<KWRObjectActionCopyRight*>(planned[3].get()), nullptr);

  // Each action picks the counter for its kind, which may be none. Here the copies of a and plain
  // count as created, and the links for b and c count as linked: 2 each.
  KWActionCountByKind counts;
  for (auto& action : planned) {
    std::atomic<uint32_t>* counter = nullptr;
    action->itemToUpdateForActionCountByKind(&counts, &counter);
    if (counter) counter->fetch_add(1);
  }
  EXPECT_EQ(counts.get(KWCountCreatedRight), 2u);
  EXPECT_EQ(counts.get(KWCountLinkedRight), 2u);
}

TEST_F(KWRObjectActionCreateNewTest, ACopyScheduledForDeletionReceivesNoLink) {
  std::unique_ptr<KWRObjectAction> first(
      KWRObjectActionCopyRightCreateNew(sources[0].get(), destination.get()));
  KWRFSObjectInfo* plannedCopy = nullptr;
  // Asking the registry for b's link target returns the copy planned for a. Marking it scheduled
  // for deletion makes the next request fall back to a plain copy.
  ASSERT_TRUE(KWRFSObjectInfoShouldCreateHardLink(sources[1].get(), nullptr, &plannedCopy));
  plannedCopy->setHardLinkFlag(kKWRHardLinkScheduledForDeletion);
  std::unique_ptr<KWRObjectAction> second(
      KWRObjectActionCopyRightCreateNew(sources[1].get(), destination.get()));
  EXPECT_NE(dynamic_cast<KWRObjectActionCopyRight*>(second.get()), nullptr);
}

TEST_F(KWRObjectActionCreateNewTest, LeftCopiesAndOverwritesFollowTheSameRule) {
  // The left factory takes the destination first and the source second, the reverse of the right
  // one, and applies the same first-copy, then-link rule.
  std::unique_ptr<KWRObjectAction> copy(
      KWRObjectActionCopyLeftCreateNew(destination.get(), sources[0].get()));
  EXPECT_NE(dynamic_cast<KWRObjectActionCopyLeft*>(copy.get()), nullptr);
  std::unique_ptr<KWRObjectAction> link(
      KWRObjectActionCopyLeftCreateNew(destination.get(), sources[1].get()));
  auto* created = dynamic_cast<KWRObjectActionCreateHardLinkLeft*>(link.get());
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(created->isToRight());

  // An existing destination item of the third name is replaced by a link, not a copy.
  dir_.file("dst/c", "old");
  Ref oldC = object("dst/c");
  std::unique_ptr<KWRObjectAction> overwrite(
      KWRObjectActionOverwriteRightCreateNew(sources[2].get(), oldC.get()));
  // Overwriting with a linked source whose copy is already planned gives an overwrite-by-link that
  // keeps the existing destination item as its right item and flags it as planned.
  auto* relinked = dynamic_cast<KWRObjectActionOverwriteHardLinkRight*>(overwrite.get());
  ASSERT_NE(relinked, nullptr);
  EXPECT_EQ(relinked->getInfoRight(), oldC.get());
  EXPECT_EQ(oldC->getHardLinkFlag(), kKWRHardLinkPlanned);

  // A source with one name is simply overwritten; its destination stays pending.
  dir_.file("dst/plain", "old");
  Ref oldPlain = object("dst/plain");
  std::unique_ptr<KWRObjectAction> plain(
      KWRObjectActionOverwriteRightCreateNew(sources[3].get(), oldPlain.get()));
  // A single-named source gives a plain overwrite, and its destination item keeps the pending
  // flag.
  EXPECT_NE(dynamic_cast<KWRObjectActionOverwriteRight*>(plain.get()), nullptr);
  EXPECT_EQ(oldPlain->getHardLinkFlag(), kKWRHardLinkPending);
}

}  // namespace
