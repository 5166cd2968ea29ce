// Two-way synchronisation on small real trees: a pair is synchronised once, each side is then
// changed, and a second run with a fixed answer to conflict questions must leave the outcome
// the case expects on both sides, asking exactly where both sides changed; a third run then has
// nothing left to do.
#include "engine/compare/KWRPreflightFSSync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PreflightTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRDBInfoLookup.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRErrorNumbers.h"

namespace preflight_test {
namespace {

using tdm::test::ScratchFolder;
namespace fs = std::filesystem;

// Answers every conflict question with one choice and remembers what was asked.
class ConflictChannel : public PublishingChannel {
 public:
  // Every question gets the same fixed answer; the name of whichever side still exists is logged,
  // so a conflict with a deleted side is still recorded by name.
  int32_t handleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) override {
    asked.push_back((left->exists() ? left : right)->name());
    return answer;
  }
  int32_t answer = KWRConflictLeaveAllUnresolved;
  std::vector<std::string> asked;
};

// What one run produced: its status, the questions asked, and each published action as its type
// number and item name.
struct RunResult {
  int status = 0;
  std::vector<std::string> asked;
  std::vector<std::string> actions;  // type numbers and item names, e.g. "11 b" for a move
  int skipped = 0;                   // conflicts reported as unresolved

  // True when that exact string, type number and name, was published in the run.
  bool has(const std::string& action) const {
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  }
};

// What a tree holds: "F <content>" for a file, "D" for a folder, "L <target>" for a link; the
// engine's record files left out.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keyed by path relative to the root, so the left and right trees compare equal when they hold
  // the same items.
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.path().filename() == ".KWSyncDB") continue;
    // Links are tested first because is_directory follows a link and would report a link to a
    // folder as a folder.
    if (entry.is_symlink()) {
      items[relative] = "L " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      items[relative] = "D";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      items[relative] = "F " + std::string((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    }
  }
  return items;
}

// Each test gets fresh, empty left and right folders under its own scratch folder.
class SyncTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000;

  void SetUp() override {
    fs::create_directories(left());
    fs::create_directories(right());
  }

  std::string left(const std::string& relative = "") const {
    // With no argument the result ends in a slash and names the side's folder itself.
    return scratch_ / ("left/" + relative);
  }
  std::string right(const std::string& relative = "") const {
    return scratch_ / ("right/" + relative);
  }
  // A file on one side with a content and a modification time (seconds after kStart).
  void write(const std::string& path, const std::string& content, int64_t at = 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Access and modification times are both set to kStart + at; writes left at 0 share one date,
    // which is how cases make dates agree.
    struct timespec times[2] = {{kStart + at, 0}, {kStart + at, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  void both(const std::string& relative, const std::string& content) {
    write(left(relative), content);
    write(right(relative), content);
  }
  void folders(const std::string& relative) {
    fs::create_directories(left(relative));
    fs::create_directories(right(relative));
  }

  // Returns once the clock file times are taken from has moved past the present.
  void waitForNextFileTimeTick() {
    // Rewrites a probe file until its change time differs from the first write's, seconds and
    // nanoseconds both, so the loop spins until the file system's clock has moved on.
    std::string probe = scratch_ / "tick";
    struct stat first, now;
    std::ofstream(probe) << "x";
    ASSERT_EQ(stat(probe.c_str(), &first), 0);
    do {
      std::ofstream(probe, std::ios::trunc) << "x";
      ASSERT_EQ(stat(probe.c_str(), &now), 0);
    } while (now.st_ctim.tv_sec == first.st_ctim.tv_sec &&
             now.st_ctim.tv_nsec == first.st_ctim.tv_nsec);
  }

  // Runs the comparison and then, only if it returned 0, the copy; doNotDelete goes to the
  // comparison unchanged. Afterwards each published action is tallied.
  RunResult sync(int32_t answer = KWRConflictLeaveAllUnresolved, bool doNotDelete = false) {
    RunResult result;
    PreflightRun run;
    ConflictChannel channel;
    channel.answer = answer;
    run.controller.setChannel(&channel);
    using Ref = KWRObjectRef<KWRFSObjectInfo>;
    try {
      Ref leftRoot = Ref::adopt(new KWRLocalFSObjectInfo(left()));
      Ref rightRoot = Ref::adopt(new KWRLocalFSObjectInfo(right()));
      run.filters->registerRootDirectory(leftRoot.get());
      run.filters->registerRootDirectory(rightRoot.get());
      KWRPreflightFSSync preflight(run.context(), leftRoot.get(), rightRoot.get(), doNotDelete);
      // stopThreads runs whether run() returns or throws, and in the second case before the
      // exception moves on.
      try {
        result.status = preflight.run();
      } catch (...) {
        preflight.stopThreads();
        throw;
      }
      preflight.stopThreads();
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr error(raw);
      result.status = error->getKWRErrorCode();
    }
    // The cache is cleared between comparison and copy and again after, so a later look-up reads
    // the record file rather than what was cached before.
    KWRDBInfoForgetCachedSyncDB();
    if (result.status == 0) {
      KWRCopyObject copy(run.context());
      copy.run();
    }
    KWRDBInfoForgetCachedSyncDB();
    for (KWRObjectAction* action : channel.published()) {
      KWRCopyObjectException* error = action->getError();
      // Unresolved conflicts are counted before the type 6 filter below and are still listed among
      // the actions.
      if (error != nullptr && error->getKWRErrorCode() == KWRErrors::kConflictUnresolved) {
        result.skipped++;
      }
      // Folder records and dates are written after every folder with changes.
      if (action->getTypeId() == 6) continue;
      // Named after the left item when there is one, else the right, so one-sided actions still
      // get a name.
      KWRFSObjectInfo* item =
          action->getInfoLeft() ? action->getInfoLeft() : action->getInfoRight();
      result.actions.push_back(std::to_string(action->getTypeId()) + " " +
                               (item ? item->name() : std::string()));
      // Any other error fails the test, but the tally goes on over the remaining actions.
      if (error != nullptr && error->getKWRErrorCode() != KWRErrors::kConflictUnresolved) {
        ADD_FAILURE() << "unexpected error " << error->getKWRErrorCode() << " on "
                      << (item ? item->name() : "");
      }
    }
    result.asked = channel.asked;
    return result;
  }

  ScratchFolder scratch_;
};

// One situation: the shared start, the changes of each side, the answer to conflicts and the
// outcome on each side (the left and right trees after the run, as snapshot() gives them).
struct Situation {
  const char* what;
  // start builds the state both sides share before the first run; change alters one or both sides
  // after it.
  std::function<void(SyncTest*)> start;
  std::function<void(SyncTest*)> change;
  int32_t answer;
  std::map<std::string, std::string> leftAfter;
  std::map<std::string, std::string> rightAfter;
  // How many conflict questions the second run must ask.
  size_t questions;
};

// The lambdas only get a SyncTest*; casting to this class, which makes the helpers public, lets
// them call those helpers.
class SyncSituationTest : public SyncTest {
 public:
  using SyncTest::both;
  using SyncTest::folders;
  using SyncTest::left;
  using SyncTest::right;
  using SyncTest::write;
};

TEST_F(SyncSituationTest, EachSituationEndsAsExpectedAndTheNextRunHasNothingToDo) {
  // The common start: a with old, folder d, and d/x, the same on both sides.
  auto plain = [](SyncTest* t) {
    auto* s = static_cast<SyncSituationTest*>(t);
    s->both("a", "old");
    s->folders("d");
    s->both("d/x", "x");
  };
  // Exactly the snapshot plain leaves on each side.
  const std::map<std::string, std::string> plainTree{{"a", "F old"}, {"d", "D"}, {"d/x", "F x"}};
  // Starts from plainTree, applies overrides and then removals; for example with({}, {"d", "d/x"})
  // yields {a: F old}.
  auto with = [&](std::map<std::string, std::string> changes,
                  std::vector<std::string> removed = {}) {
    std::map<std::string, std::string> tree = plainTree;
    for (auto& [k, v] : changes)
      tree[k] = v;
    for (auto& k : removed)
      tree.erase(k);
    return tree;
  };
  auto S = [](SyncTest* t) { return static_cast<SyncSituationTest*>(t); };
  const int32_t skip = KWRConflictLeaveAllUnresolved;
  const Situation situations[] = {
      {"edited on the left only", plain,
       [&](SyncTest* t) { S(t)->write(S(t)->left("a"), "new", 100); }, skip, with({{"a", "F new"}}),
       with({{"a", "F new"}}), 0},
      {"edited on the right only", plain,
       [&](SyncTest* t) { S(t)->write(S(t)->right("a"), "new", 100); }, skip,
       with({{"a", "F new"}}), with({{"a", "F new"}}), 0},
      {"edited on both sides, left wins", plain,
       [&](SyncTest* t) {
         // Left at +100, right at +200: the right is newer, which the newer-wins case below
         // depends on.
         S(t)->write(S(t)->left("a"), "L", 100);
         S(t)->write(S(t)->right("a"), "RR", 200);
       },
       KWRConflictSourceOnce, with({{"a", "F L"}}), with({{"a", "F L"}}), 1},
      {"edited on both sides, right wins", plain,
       [&](SyncTest* t) {
         S(t)->write(S(t)->left("a"), "L", 100);
         S(t)->write(S(t)->right("a"), "RR", 200);
       },
       KWRConflictDestinationForAll, with({{"a", "F RR"}}), with({{"a", "F RR"}}), 1},
      {"edited on both sides, skipped: each side keeps its own", plain,
       [&](SyncTest* t) {
         S(t)->write(S(t)->left("a"), "L", 100);
         S(t)->write(S(t)->right("a"), "RR", 200);
       },
       skip, with({{"a", "F L"}}), with({{"a", "F RR"}}), 1},
      {"edited on both sides, the newer wins", plain,
       [&](SyncTest* t) {
         // NewerForAll picks the right's RR, dated 200 against 100.
         S(t)->write(S(t)->left("a"), "L", 100);
         S(t)->write(S(t)->right("a"), "RR", 200);
       },
       KWRConflictNewerForAll, with({{"a", "F RR"}}), with({{"a", "F RR"}}), 1},
      {"deleted on the left, unchanged on the right", plain,
       [&](SyncTest* t) { fs::remove(S(t)->left("a")); }, skip, with({}, {"a"}), with({}, {"a"}),
       0},
      {"deleted on the right, unchanged on the left", plain,
       [&](SyncTest* t) { fs::remove(S(t)->right("d/x")); }, skip, with({}, {"d/x"}),
       with({}, {"d/x"}), 0},
      {"deleted on the left, edited on the right: asked, skipped, nothing lost", plain,
       [&](SyncTest* t) {
         fs::remove(S(t)->left("a"));
         // Deletion on one side and an edit on the other is a conflict; skipped, each side keeps
         // what it has.
         S(t)->write(S(t)->right("a"), "kept", 100);
       },
       skip, with({}, {"a"}), with({{"a", "F kept"}}), 1},
      {"deleted on the left, edited on the right, right wins: brought back", plain,
       [&](SyncTest* t) {
         fs::remove(S(t)->left("a"));
         S(t)->write(S(t)->right("a"), "kept", 100);
       },
       KWRConflictDestinationOnce, with({{"a", "F kept"}}), with({{"a", "F kept"}}), 1},
      {"a folder deleted on the left, unchanged on the right", plain,
       [&](SyncTest* t) { fs::remove_all(S(t)->left("d")); }, skip, with({}, {"d", "d/x"}),
       with({}, {"d", "d/x"}), 0},
      {"a folder deleted on the left, a new file in it on the right: asked, nothing lost", plain,
       [&](SyncTest* t) {
         fs::remove_all(S(t)->left("d"));
         // The new file gives the right folder content the left never saw, so deleting d there
         // would lose it; one question.
         S(t)->write(S(t)->right("d/new"), "n", 100);
       },
       skip, with({}, {"d", "d/x"}), with({{"d/new", "F n"}}), 1},
      {"a folder deleted on the right, a file edited in it on the left: asked, left wins", plain,
       [&](SyncTest* t) {
         fs::remove_all(S(t)->right("d"));
         S(t)->write(S(t)->left("d/x"), "edited", 100);
       },
       KWRConflictSourceOnce, with({{"d/x", "F edited"}}), with({{"d/x", "F edited"}}), 1},
      {"new on each side under one name, same content and date: nothing to do", plain,
       [&](SyncTest* t) { S(t)->both("n", "same"); }, skip, with({{"n", "F same"}}),
       with({{"n", "F same"}}), 0},
      {"new on each side under one name, different: asked", plain,
       [&](SyncTest* t) {
         S(t)->write(S(t)->left("n"), "one", 100);
         S(t)->write(S(t)->right("n"), "two", 200);
       },
       KWRConflictSourceOnce, with({{"n", "F one"}}), with({{"n", "F one"}}), 1},
      // Sizes and dates can agree while the data does not: only the data tells.
      {"new on each side under one name, same size and date, different data: asked", plain,
       [&](SyncTest* t) {
         // Same size 4 and same date: only reading the data shows the files differ.
         S(t)->write(S(t)->left("n"), "AAAA", 100);
         S(t)->write(S(t)->right("n"), "BBBB", 100);
       },
       skip, with({{"n", "F AAAA"}}), with({{"n", "F BBBB"}}), 1},
      {"edited on both sides to one size and date, different data: asked, skipped", plain,
       [&](SyncTest* t) {
         S(t)->write(S(t)->left("a"), "LLL", 100);
         S(t)->write(S(t)->right("a"), "RRR", 100);
       },
       skip, with({{"a", "F LLL"}}), with({{"a", "F RRR"}}), 1},
      {"edited on both sides to one size and date, different data: the newer cannot win", plain,
       [&](SyncTest* t) {
         // Equal dates leave NewerForAll no newer side to pick, so both sides keep their own; the
         // question is still asked.
         S(t)->write(S(t)->left("a"), "LLL", 100);
         S(t)->write(S(t)->right("a"), "RRR", 100);
       },
       KWRConflictNewerForAll, with({{"a", "F LLL"}}), with({{"a", "F RRR"}}), 1},
      {"edited on both sides to one size and date, different data: right wins", plain,
       [&](SyncTest* t) {
         S(t)->write(S(t)->left("a"), "LLL", 100);
         S(t)->write(S(t)->right("a"), "RRR", 100);
       },
       KWRConflictDestinationOnce, with({{"a", "F RRR"}}), with({{"a", "F RRR"}}), 1},
      {"edited on both sides to the same data: nothing to ask", plain,
       [&](SyncTest* t) {
         // Identical data and date on both sides: no question is asked.
         S(t)->write(S(t)->left("a"), "new", 100);
         S(t)->write(S(t)->right("a"), "new", 100);
       },
       skip, with({{"a", "F new"}}), with({{"a", "F new"}}), 0},
      {"edited on the left keeping size and date: carried over", plain,
       [&](SyncTest* t) { S(t)->write(S(t)->left("a"), "NEW"); }, skip, with({{"a", "F NEW"}}),
       with({{"a", "F NEW"}}), 0},
      {"a new folder with content on the left", plain,
       [&](SyncTest* t) {
         // The whole new tree, folders and file, must appear on the right without a question.
         fs::create_directories(S(t)->left("e/f"));
         S(t)->write(S(t)->left("e/f/g"), "g", 100);
       },
       skip, with({{"e", "D"}, {"e/f", "D"}, {"e/f/g", "F g"}}),
       with({{"e", "D"}, {"e/f", "D"}, {"e/f/g", "F g"}}), 0},
      {"a file replaced by a folder on the left: asked, left wins", plain,
       [&](SyncTest* t) {
         // Replacing a file with a folder on one side while the other's file is unchanged still
         // asks, and SourceOnce carries the folder across.
         fs::remove(S(t)->left("a"));
         fs::create_directories(S(t)->left("a"));
         S(t)->write(S(t)->left("a/in"), "in", 100);
       },
       KWRConflictSourceOnce, with({{"a", "D"}, {"a/in", "F in"}}),
       with({{"a", "D"}, {"a/in", "F in"}}), 1},
      {"one name spelled differently on each side, deleted on the left",
       [&](SyncTest* t) {
         // One name in two byte spellings, one per side; after its deletion on the left both sides
         // must equal plainTree, so the two spellings count as one item.
         plain(t);
         S(t)->write(S(t)->left("caf\xc3\xa9"), "e");    // precomposed
         S(t)->write(S(t)->right("cafe\xcc\x81"), "e");  // decomposed
       },
       [&](SyncTest* t) { fs::remove(S(t)->left("caf\xc3\xa9")); }, skip, plainTree, plainTree, 0},
      {"a name that is not UTF-8, new on the right", plain,
       [&](SyncTest* t) { S(t)->write(S(t)->right("caf\xe9"), "odd", 100); }, skip,
       with({{"caf\xe9", "F odd"}}), with({{"caf\xe9", "F odd"}}), 0},
  };
  // Each situation resets both folders and runs from scratch, so none sees another's record files.
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.what);
    fs::remove_all(left());
    fs::remove_all(right());
    fs::create_directories(left());
    fs::create_directories(right());
    s.start(this);
    // Changes made before the first run must not share its records' clock tick: such items
    // count as changed since the run (safe, but not the case's point).
    waitForNextFileTimeTick();
    // The first run writes the records and must ask nothing.
    RunResult first = sync();
    ASSERT_EQ(first.status, 0);
    ASSERT_TRUE(first.asked.empty());
    s.change(this);
    RunResult second = sync(s.answer);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(snapshot(left()), s.leftAfter);
    EXPECT_EQ(snapshot(right()), s.rightAfter);
    // Asked exactly as often as the case expects; a question counts even when it is answered by
    // skipping.
    EXPECT_EQ(second.asked.size(), s.questions);
    // Settled: a further run changes nothing, and asks again only about what was skipped.
    RunResult third = sync(s.answer);
    // The third run may ask again only about conflicts the second left unresolved, and its only
    // actions are those still unresolved ones.
    EXPECT_EQ(third.asked.size(), second.skipped) << ::testing::PrintToString(third.actions);
    EXPECT_EQ(third.actions.size(), static_cast<size_t>(third.skipped))
        << ::testing::PrintToString(third.actions);
    EXPECT_EQ(snapshot(left()), s.leftAfter);
    EXPECT_EQ(snapshot(right()), s.rightAfter);
  }
}

// With no record files yet, items of either side are copied to the other and nothing is deleted or
// asked.
TEST_F(SyncTest, AFirstRunWithoutRecordsJoinsBothSides) {
  write(left("only-left"), "l");
  write(right("only-right"), "r");
  fs::create_directories(right("folder"));
  write(right("folder/inside"), "i");
  RunResult result = sync();
  ASSERT_EQ(result.status, 0);
  EXPECT_TRUE(result.asked.empty());
  std::map<std::string, std::string> expected{
      {"only-left", "F l"}, {"only-right", "F r"}, {"folder", "D"}, {"folder/inside", "F i"}};
  EXPECT_EQ(snapshot(left()), expected);
  EXPECT_EQ(snapshot(right()), expected);
}

TEST_F(SyncTest, MovesAreReplayedAsMovesWithTheirEdits) {
  fs::create_directories(left("a"));
  fs::create_directories(right("a"));
  fs::create_directories(left("b"));
  fs::create_directories(right("b"));
  both("a/file", "content");
  both("a/other", "other");
  fs::create_directories(left("a/sub"));
  fs::create_directories(right("a/sub"));
  both("a/sub/deep", "deep");
  ASSERT_EQ(sync().status, 0);
  struct stat deepBefore;
  // The inode taken before the moves shows later whether deep was moved or copied anew.
  ASSERT_EQ(stat(left("a/sub/deep").c_str(), &deepBefore), 0);

  // Left: a file renamed in place and edited, another moved across folders; right: a folder
  // moved into another folder.
  fs::rename(left("a/file"), left("a/renamed"));
  // Edited after the rename, with a later date, so both the move and the edit must reach the
  // right.
  write(left("a/renamed"), "edited", 100);
  fs::rename(left("a/other"), left("b/other"));
  fs::rename(right("a/sub"), right("b/sub"));
  RunResult result = sync();
  ASSERT_EQ(result.status, 0);
  EXPECT_TRUE(result.asked.empty());
  // Actions name their items as they are after the run.
  EXPECT_TRUE(result.has("11 renamed")) << ::testing::PrintToString(result.actions);
  EXPECT_TRUE(result.has("9 renamed")) << ::testing::PrintToString(result.actions);
  EXPECT_TRUE(result.has("11 other")) << ::testing::PrintToString(result.actions);
  EXPECT_TRUE(result.has("12 sub")) << ::testing::PrintToString(result.actions);
  // Nothing was deleted or copied anew: moves, and the edit carried over the moved file.
  EXPECT_EQ(result.actions.size(), 4u) << ::testing::PrintToString(result.actions);
  std::map<std::string, std::string> expected{{"a", "D"},     {"a/renamed", "F edited"},
                                              {"b", "D"},     {"b/other", "F other"},
                                              {"b/sub", "D"}, {"b/sub/deep", "F deep"}};
  EXPECT_EQ(snapshot(left()), expected);
  EXPECT_EQ(snapshot(right()), expected);
  // The folder moved on the right kept its content where it was: only renamed on the left.
  struct stat after;
  ASSERT_EQ(stat(left("b/sub/deep").c_str(), &after), 0);
  // Same inode: the right side's folder move was replayed on the left by moving, not by copying
  // deep again.
  EXPECT_EQ(after.st_ino, deepBefore.st_ino);
  RunResult again = sync();
  // Every change is settled, so the next run publishes nothing besides folder records.
  EXPECT_TRUE(again.actions.empty()) << ::testing::PrintToString(again.actions);
}

// With doNotDelete, deletions are not carried over; the deleted items are copied back from the
// side that still has them.
TEST_F(SyncTest, NothingIsDeletedWhenTheScriptDeletesNothing) {
  both("a", "a");
  fs::create_directories(left("d"));
  fs::create_directories(right("d"));
  both("d/x", "x");
  ASSERT_EQ(sync().status, 0);
  fs::remove(left("a"));
  fs::remove_all(right("d"));
  ASSERT_EQ(sync(KWRConflictLeaveAllUnresolved, true).status, 0);
  std::map<std::string, std::string> expected{{"a", "F a"}, {"d", "D"}, {"d/x", "F x"}};
  EXPECT_EQ(snapshot(left()), expected);
  EXPECT_EQ(snapshot(right()), expected);
}

// An unreadable record file stops the run with kAccessDenied before any copy, so the left's edit
// never reaches the right.
TEST_F(SyncTest, AnUnreadableRecordFileEndsTheComparison) {
  both("a", "a");
  ASSERT_EQ(sync().status, 0);
  // Overwritten between runs; sync clears the cache after each run, so the next run reads these
  // bytes.
  std::ofstream(right(".KWSyncDB"), std::ios::trunc) << "not a property list";
  write(left("a"), "changed", 100);
  RunResult result = sync();
  EXPECT_EQ(result.status, KWRErrors::kAccessDenied);
  // The right side still holds the first run's content.
  EXPECT_EQ(snapshot(right()), (std::map<std::string, std::string>{{"a", "F a"}}));
}

}  // namespace
}  // namespace preflight_test
