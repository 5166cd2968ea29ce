/*
 * Checks how an unresolved action between a left and a right item offers alternatives and becomes
 * one of them. Each test builds a scratch tree with a left and a right folder, each holding a file
 * and a folder. It wraps items in adopted references and constructs the action with an optional
 * carried copy exception. The preview lists the action itself first, then its alternatives, each
 * tagged with its position. setTag picks one, and trueAction, the type, stats and sizes then
 * follow the picked action, while run with nothing picked records the carried error.
 */
#include "engine/actions/KWRObjectActionUnknown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectActionCopyLeft.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilStatistics.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

class KWRObjectActionUnknownTest : public testing::Test {
 protected:
  // The two files differ in length: "left" is 4 bytes and "right!" is 6, so a size reported after
  // a pick shows which side's data gets copied.
  KWRObjectActionUnknownTest() {
    dir_.folder("left");
    dir_.folder("right");
    dir_.file("left/f", "left");
    dir_.file("right/f", "right!");
    dir_.folder("left/d");
    dir_.folder("right/d");
    left = object("left");
    right = object("right");
  }
  Ref object(const std::string& relative) {
    return Ref::adopt(new KWRLocalFSObjectInfo(dir_ / relative));
  }
  // The child is made from the folder by name and then refreshed from disk, so a name with nothing
  // on disk, like "gone", gives an item with no file behind it.
  Ref child(const Ref& folder, const std::string& name) {
    Ref item = Ref::adopt(folder->copyVirtualSubItemWithName(name));
    item->refreshInfo();
    return item;
  }
  // The types offered after the unknown action itself.
  static std::vector<int> alternativeTypes(KWRObjectActionUnknown& unknown) {
    std::vector<int> types;
    tdm::Dictionary preview = unknown.copyPreviewPropertyListValue();
    const tdm::Array& choices = preview.get("OtherPossibleActions").asArray();
    // Starts at 1 because entry 0 is the unknown action itself; each later entry's tag must equal
    // its index, since setTag(n) selects entry n.
    for (size_t n = 1; n < choices.size(); n++) {
      EXPECT_EQ(choices[n]["tag"].asInt(), static_cast<int64_t>(n));
      types.push_back(static_cast<int>(choices[n]["type"].asInt()));
    }
    return types;
  }

  tdm::test::ScratchFolder dir_;
  Ref left, right;
};

TEST_F(KWRObjectActionUnknownTest, AlternativesFollowWhatExistsOnEachSide) {
  Ref leftFile = child(left, "f"), rightFile = child(right, "f");
  Ref leftDir = child(left, "d"), rightDir = child(right, "d");
  Ref leftGone = child(left, "gone"), rightGone = child(right, "gone");
  struct Case {
    const char* name;
    KWRFSObjectInfo* left;
    KWRFSObjectInfo* right;
    std::vector<int> types;
  };
  const Case cases[] = {
      {"no left object", nullptr, rightFile.get(), {3}},
      {"no left object, a folder", nullptr, rightDir.get(), {3}},
      {"no right object, a file", leftFile.get(), nullptr, {8}},
      {"no right object, a folder", leftDir.get(), nullptr, {8}},
      {"left gone, right a file", leftGone.get(), rightFile.get(), {3, 1}},
      {"left gone, right a folder", leftGone.get(), rightDir.get(), {3}},
      {"right gone", leftFile.get(), rightGone.get(), {8}},
      {"two folders", leftDir.get(), rightDir.get(), {60, 61}},
      {"two files", leftFile.get(), rightFile.get(), {10, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case carries the same 12002 error, so only what exists on each side changes the list.
    KWRObjectActionUnknown unknown(c.left, c.right, new KWRCopyObjectException(12002));
    EXPECT_EQ(alternativeTypes(unknown), c.types);
    // alternativeCount matches the listed alternatives, so it excludes entry 0.
    EXPECT_EQ(unknown.alternativeCount(), c.types.size());
  }
}

TEST_F(KWRObjectActionUnknownTest, TheCopyToAGoneLeftItemGoesIntoItsFolder) {
  Ref leftGone = child(left, "gone"), rightFile = child(right, "f");
  KWRObjectActionUnknown unknown(leftGone.get(), rightFile.get(), nullptr);
  // Tag 2 picks the second alternative, type 1, from the {3, 1} list for a gone left item beside a
  // right file.
  unknown.setTag(2);
  auto* copy = dynamic_cast<KWRObjectActionCopyLeft*>(unknown.trueAction());
  ASSERT_NE(copy, nullptr);
  // The copy targets the gone item's parent folder, not the gone item itself.
  EXPECT_EQ(copy->getInfoLeft(), left.get());
  EXPECT_EQ(copy->getInfoRight(), rightFile.get());
}

TEST_F(KWRObjectActionUnknownTest, TheTagChoosesWhatTheActionIs) {
  Ref leftFile = child(left, "f"), rightFile = child(right, "f");
  KWRObjectActionUnknown unknown(leftFile.get(), rightFile.get(),
                                 new KWRCopyObjectException(12002));
  EXPECT_EQ(unknown.getTypeId(), -1);
  EXPECT_FALSE(unknown.shouldCountInStats());
  EXPECT_EQ(unknown.trueAction(), nullptr);

  // Tag 2 on two files picks the second of {10, 9}, type 9, whose size to copy is the left file's
  // 4 bytes.
  unknown.setTag(2);
  ASSERT_NE(unknown.trueAction(), nullptr);
  EXPECT_EQ(unknown.getTypeId(), 9);
  EXPECT_TRUE(unknown.shouldCountInStats());
  EXPECT_EQ(unknown.copyDisplayedMessage(), "Update \"%1$@\" data");
  EXPECT_EQ(unknown.sizeToCopy(), 4u);

  // A tag beyond the alternatives leaves the conflict unresolved.
  unknown.setTag(3);
  EXPECT_EQ(unknown.trueAction(), nullptr);
  // With no picked action, run falls back to recording the carried error.
  unknown.run();
  ASSERT_NE(unknown.getError(), nullptr);
  EXPECT_EQ(unknown.getError()->getKWRErrorCode(), 12002);
}

TEST_F(KWRObjectActionUnknownTest, RunningUnresolvedRecordsTheCarriedError) {
  KWRObjectActionUnknown conflict(left.get(), right.get(), new KWRCopyObjectException(12002));
  conflict.run();
  ASSERT_NE(conflict.getError(), nullptr);
  EXPECT_EQ(conflict.getError()->getKWRErrorCode(), 12002);

  // Without a carried exception, running unresolved records 12000 instead.
  KWRObjectActionUnknown bare(left.get(), right.get(), nullptr);
  bare.run();
  ASSERT_NE(bare.getError(), nullptr);
  EXPECT_EQ(bare.getError()->getKWRErrorCode(), 12000);
}

TEST_F(KWRObjectActionUnknownTest, AFatalErrorNeverBecomesAnUnknownAction) {
  // The constructor throws this very pointer back out; the catch takes ownership so it is freed.
  auto* fatal = new KWRCopyObjectException(2001);
  try {
    KWRObjectActionUnknown unknown(left.get(), right.get(), fatal);
    FAIL() << "the action was made";
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    EXPECT_EQ(e.get(), fatal);
  }
  // Only the fixture's reference remains, so the failed constructor left no extra reference on
  // left.
  EXPECT_EQ(left->retainCount(), 1);
}

TEST_F(KWRObjectActionUnknownTest, PictureAndCounterFollowTheError) {
  Ref leftFile = child(left, "f"), rightFile = child(right, "f"), gone = child(right, "gone");
  auto describe = [](KWRObjectActionUnknown& unknown) {
    KWActionCountByKind counts;
    std::atomic<uint32_t>* counter = nullptr;
    unknown.itemToUpdateForActionCountByKind(&counts, &counter);
    // counter starts null, so -1 means the action named no counter; otherwise the value is the
    // chosen counter's index in counts.counters.
    int position = counter ? static_cast<int>(counter - &counts.counters[0]) : -1;
    return unknown.getActionAttributedStringFileName() + " " + std::to_string(position);
  };
  struct Case {
    KWRFSObjectInfo* left;
    KWRFSObjectInfo* right;
    int error;
    std::string expected;
  };
  // The picture follows the error code, and the counter follows which side is missing or gone: a
  // missing or gone left gives index 1, a missing or gone right gives index 0, and the
  // IgnoreException codes name no counter.
  const Case cases[] = {
      {leftFile.get(), rightFile.get(), 0, "IgnoreError 4"},
      {leftFile.get(), rightFile.get(), 12002, "Conflict 4"},
      {leftFile.get(), rightFile.get(), 10310, "IgnoreError 4"},
      {leftFile.get(), rightFile.get(), 13000, "IgnoreException -1"},
      {leftFile.get(), rightFile.get(), 13002, "IgnoreException -1"},
      {leftFile.get(), rightFile.get(), 13003, "IgnoreError 4"},
      {nullptr, rightFile.get(), 12000, "IgnoreError 1"},
      {leftFile.get(), nullptr, 12000, "IgnoreError 0"},
      {leftFile.get(), gone.get(), 12000, "IgnoreError 0"},
      {gone.get(), rightFile.get(), 12000, "IgnoreError 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " for " + std::to_string(c.error));
    KWRObjectActionUnknown unknown(c.left, c.right,
                                   c.error ? new KWRCopyObjectException(c.error) : nullptr);
    EXPECT_EQ(describe(unknown), c.expected);
  }
}

}  // namespace
