// The counting rules for published and finished actions, and the fraction of the run done.
#include "engine/reporting/KWRUtilStatistics.h"

#include <gtest/gtest.h>

#include <set>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

// An action of a kind chosen by the test: a file copy to the right unless told otherwise.
class CountedAction : public KWRObjectAction {
 public:
  // The right info is always null, so only the optional left info ties the action to a place on
  // disk, which the package test relies on.
  explicit CountedAction(uint64_t toCopy = 1, KWRFSObjectInfo* left = nullptr)
      : KWRObjectAction(left, nullptr), toCopy_(toCopy) {}
  int getTypeId() override { return 2; }
  bool shouldCountInStats() override { return counts; }
  uint64_t sizeToCopy() override { return toCopy_; }
  uint64_t sizeCopied() override { return copied; }
  // Always picks the created-on-the-right counter, whatever the action's other settings, so each
  // test reads KWCountCreatedRight alone.
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override {
    selectCounter(counters, counter, KWCountCreatedRight);
  }
  // Attaches a copy exception with the given number as the action's error; the table cases call it
  // only for nonzero numbers.
  void fail(int32_t number) { setError(new KWRCopyObjectException(number)); }

  // A test clears this to make shouldCountInStats false, which should leave every counter and size
  // untouched.
  bool counts = true;
  // Returned by sizeCopied; tests set it before countFinishedAction, which reads it when the
  // action is counted finished.
  uint64_t copied = 0;

 private:
  uint64_t toCopy_;
};

TEST(UtilStatisticsTest, FreshRunIsIndeterminateAndHasDoneNothing) {
  KWRUtilStatistics statistics;
  tdm::Dictionary published = statistics.copyPropertyListValue();
  EXPECT_TRUE(published.get("isIndeterminatePhase").asBool());
  EXPECT_EQ(published.get("percentageDone").asDouble(), 0.0);
}

// Publishing ten one-byte actions gives ten actions to do and 10 bytes to copy on the right.
// Finishing five of them with one byte copied each moves five actions to done and 5 bytes to
// copied, and each error-free finish reports true.
TEST(UtilStatisticsTest, TenOneByteFilesWithFiveCopiedAreHalfDone) {
  KWRUtilStatistics statistics;
  std::vector<std::unique_ptr<CountedAction>> actions;
  for (int i = 0; i < 10; i++) {
    actions.push_back(std::make_unique<CountedAction>(1));
    statistics.countPublishedAction(actions.back().get());
  }
  for (int i = 0; i < 5; i++) {
    actions[i]->copied = 1;
    EXPECT_TRUE(statistics.countFinishedAction(actions[i].get()));
  }
  EXPECT_EQ(statistics.numberOfActions, 10u);
  EXPECT_EQ(statistics.actionsToDoOnFile.get(KWCountCreatedRight), 10u);
  EXPECT_EQ(statistics.actionsDoneOnFile.get(KWCountCreatedRight), 5u);
  EXPECT_EQ(statistics.sizeToCopyRight, 10u);
  EXPECT_EQ(statistics.sizeCopiedRight, 5u);
  EXPECT_EQ(statistics.percentageDone(), 0.5);  // 163845 / 327690
}

// Each case starts from fresh statistics and one 100-byte action with 40 bytes copied, and logged
// is what countFinishedAction returns. For "not copied" the action counts as failed rather than
// done, adds no copied bytes and adds 100 - 40 = 60 bytes of errors. An ignored error moves
// neither the failure count nor the error size, yet an action copied without some attributes still
// counts as done with its 40 bytes.
TEST(UtilStatisticsTest, FinishedActionsWithErrorsMoveTheirCounters) {
  struct Case {
    const char* situation;
    int32_t error;  // 0: none
    bool ignored;
    bool counts;
    bool logged;
    uint32_t done, failed;
    uint64_t copied, errorSize;
  } cases[] = {
      {"copied", 0, false, true, true, 1, 0, 40, 0},
      {"an action that does not count", 0, false, false, false, 0, 0, 0, 0},
      {"not copied", 10300, false, true, true, 0, 1, 0, 60},
      {"not copied, error ignored", 10300, true, true, true, 0, 0, 0, 0},
      {"disabled by the user", 13000, false, true, true, 0, 0, 0, 60},
      {"copied without some attributes", 10200, false, true, true, 1, 1, 40, 0},
      {"copied without some attributes, error ignored", 10200, true, true, true, 1, 0, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    KWRUtilStatistics statistics;
    CountedAction action(100);
    action.counts = c.counts;
    action.copied = 40;
    if (c.error) action.fail(c.error);
    std::set<int32_t> ignoredNumbers;
    // The predicate answers true only for the case's own error number, and only when the case
    // ignores it.
    if (c.ignored) ignoredNumbers.insert(c.error);
    EXPECT_EQ(statistics.countFinishedAction(
                  &action, [&](int32_t n) { return ignoredNumbers.count(n) > 0; }),
              c.logged);
    EXPECT_EQ(statistics.actionsDoneOnFile.get(KWCountCreatedRight), c.done);
    EXPECT_EQ(statistics.errorDoneOnFile.get(KWCountCreatedRight), c.failed);
    EXPECT_EQ(statistics.sizeCopiedRight, c.copied);
    EXPECT_EQ(statistics.sizeOfErrorsOnRight, c.errorSize);
  }
}

// All three actions fail with 10300, the "not copied" error of the table above. The second action
// sits inside the same Tool.app as the first, so it is neither logged nor counted as another
// failure, and failures come to 2. Each action still adds its full 10 uncopied bytes, giving 30.
TEST(UtilStatisticsTest, FailuresInsideOnePackageCountOnce) {
  tdm::test::ScratchFolder dir;
  dir.folder("Tool.app");
  dir.folder("Tool.app/Contents");
  dir.file("Tool.app/Contents/a", "a");
  dir.file("Tool.app/Contents/b", "b");
  dir.file("loose", "c");
  Ref root = Ref::adopt(new KWRLocalFSObjectInfo(dir.path()));
  // Builds the named item under the folder and refreshes its info before it is used.
  auto child = [](KWRFSObjectInfo* folder, const std::string& name) {
    Ref item = Ref::adopt(folder->copyVirtualSubItemWithName(name));
    item->refreshInfo();
    return item;
  };
  Ref package = child(root.get(), "Tool.app");
  Ref contents = child(package.get(), "Contents");
  Ref a = child(contents.get(), "a"), b = child(contents.get(), "b");
  Ref loose = child(root.get(), "loose");

  KWRUtilStatistics statistics;
  CountedAction first(10, a.get()), second(10, b.get()), third(10, loose.get());
  for (CountedAction* action : {&first, &second, &third})
    action->fail(10300);
  EXPECT_TRUE(statistics.countFinishedAction(&first));
  EXPECT_FALSE(statistics.countFinishedAction(&second));
  EXPECT_TRUE(statistics.countFinishedAction(&third));
  EXPECT_EQ(statistics.errorDoneOnFile.get(KWCountCreatedRight), 2u);
  EXPECT_EQ(statistics.sizeOfErrorsOnRight, 30u);
}

}  // namespace
