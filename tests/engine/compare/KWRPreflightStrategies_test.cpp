// What each of the five one-way strategies pushes for the situations that decide between them:
// one table, one row per situation, one column per strategy. Each cell is a real walk of a
// small source and destination folder; the actions are listed in the order they were published.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

#include "PreflightTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/TemporarySibling.h"

namespace preflight_test {
namespace {

using tdm::test::ScratchFolder;

// All items are dated to this second before a row changes any date, so each offset below is
// measured from it.
constexpr int64_t T = 1600000000;

// The two roots, "source" and "destination", with everything in them dated T.
struct Pair {
  // One scratch folder holds both sides, so source() and destination() are its two subfolders.
  ScratchFolder root;
  Pair() {
    root.folder("source");
    root.folder("destination");
  }
  // An empty relative path gives the root itself, which is what compare is given.
  std::string source(const std::string& relative = "") const {
    return root / ("source" + (relative.empty() ? "" : "/" + relative));
  }
  std::string destination(const std::string& relative = "") const {
    return root / ("destination" + (relative.empty() ? "" : "/" + relative));
  }
  // A file on both sides; the destination's content and date may differ.
  void both(const std::string& name, const std::string& content = "abc") {
    root.file("source/" + name, content);
    root.file("destination/" + name, content);
  }
  // The path is relative to the scratch root and so includes "source/" or "destination/".
  void date(const std::string& relative, int64_t seconds, long nanoseconds = 0) {
    root.setModificationTime(relative, seconds, nanoseconds);
  }
};

void setAttribute(const std::string& path, const char* name, const std::string& value) {
  // lsetxattr sets the attribute on the named entry itself without following a link; flag 0
  // creates the attribute or replaces it.
  ASSERT_EQ(lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path;
}

// Finder information with the given Finder flags (big-endian, after type and creator).
std::string finderInfo(uint16_t flags) {
  // Thirty-two zero bytes with the flags at offsets 8 and 9, high byte first: 0x0040 gives byte 8
  // = 0x00 and byte 9 = 0x40.
  std::string info(32, '\0');
  info[8] = static_cast<char>(flags >> 8);
  info[9] = static_cast<char>(flags & 0xff);
  return info;
}

// Runs find with touch -h over the side's root and everything under it, so links get their own
// date too; @1600000000 is the same second as T.
void dateEverything(Pair& p, const std::string& side) {
  tdm::test::runProgram(
      {"find", p.root / side, "-exec", "touch", "-h", "-d", "@1600000000", "{}", "+"});
}

struct Row {
  const char* situation;
  std::function<void(Pair&)> setUp;  // runs before everything is dated T
  std::function<void(Pair&)> then;   // runs after
  // Backup, BackupDeletingInDest, CloneWithoutDeletingDest, Clone, OverideDest.
  std::array<const char*, 5> expected;
  // When false, the test passes KWRFilterParams::initial(false, 0, false, false) in place of the
  // default of true and the effective user ID; the rows using it expect only OverideDest to act.
  bool permissionsCompared = true;
};

// An empty published string means the strategy sent no action at all.
const char* const kNone = "";

std::vector<Row> rows() {
  auto nothing = [](Pair&) {};
  // One overwrite action followed by the info action whose right item is the destination root, as
  // describe prints them.
  const char* overwrite = "overwrite info:destination";
  return {
      {"dates 1.9 s apart, same size",
       [](Pair& p) { p.both("f"); },
       [](Pair& p) { p.date("destination/f", T + 1, 900000000); },
       {kNone, kNone, kNone, kNone, overwrite}},
      {"source newer by exactly 2.0 s",
       [](Pair& p) { p.both("f"); },
       [](Pair& p) { p.date("source/f", T + 2); },
       {overwrite, overwrite, overwrite, overwrite, overwrite}},
      {"destination newer by exactly 2.0 s",
       [](Pair& p) { p.both("f"); },
       [](Pair& p) { p.date("destination/f", T + 2); },
       {kNone, kNone, overwrite, overwrite, overwrite}},
      {"same dates, different data sizes",
       [](Pair& p) {
         // Same date T on both sides, but the source holds 4 bytes against 3, so every strategy
         // overwrites.
         p.root.file("source/f", "abcd");
         p.root.file("destination/f", "abc");
       },
       nothing,
       {overwrite, overwrite, overwrite, overwrite, overwrite}},
      {"same dates and data, different resource forks",
       [](Pair& p) {
         p.both("f");
         // Only the source gets the attribute, so data and dates match and the attribute alone
         // differs.
         setAttribute(p.source("f"), "user.com.apple.ResourceFork", "fork");
       },
       nothing,
       {overwrite, overwrite, overwrite, overwrite, overwrite}},
      {"different resource forks, permissions not compared",
       [](Pair& p) {
         p.both("f");
         setAttribute(p.source("f"), "user.com.apple.ResourceFork", "fork");
       },
       nothing,
       {kNone, kNone, kNone, kNone, overwrite},
       false},
      {"same dates, different owner, run as root",
       [](Pair& p) {
         p.both("f");
         // chown to user and group 1 only succeeds with privileges; the ASSERT stops the row if it
         // fails.
         ASSERT_EQ(chown(p.destination("f").c_str(), 1, 1), 0);
       },
       nothing,
       {"attr info:destination", "attr info:destination", "attr info:destination",
        "attr info:destination", "attr info:destination"}},
      {"same dates, different owner, run as a user",
       [](Pair& p) {
         p.both("f");
         ASSERT_EQ(chown(p.destination("f").c_str(), 1, 1), 0);
       },
       nothing,
       {kNone, kNone, kNone, kNone, overwrite},
       false},
      {"Finder information differing only in flag 0x0040",
       [](Pair& p) {
         p.both("f");
         setAttribute(p.source("f"), "user.com.apple.FinderInfo", finderInfo(0x0040));
       },
       nothing,
       {kNone, kNone, kNone, kNone, overwrite}},
      {"a file only in the destination",
       [](Pair& p) { p.root.file("destination/f", "x"); },
       nothing,
       {kNone, "delete info:destination", kNone, "delete info:destination", kNone}},
      {"a folder with content only in the destination",
       [](Pair& p) {
         // Three files and two folders, so the deleting columns expect three deletes and two
         // rmdirs, and the others expect nothing.
         p.root.folder("destination/F");
         p.root.folder("destination/F/sub");
         p.root.file("destination/F/x");
         p.root.file("destination/F/y");
         p.root.file("destination/F/sub/z");
       },
       nothing,
       {kNone, "rmdir info:destination rmdir delete delete delete", kNone,
        "rmdir info:destination rmdir delete delete delete", kNone}},
      {"a folder in the source, a file of its name in the destination",
       [](Pair& p) {
         p.root.folder("source/F");
         p.root.file("source/F/x");
         // Here F is a folder in the source but a file in the destination, so every strategy
         // expects an attr action and a copy under F.
         p.root.file("destination/F");
       },
       nothing,
       {"attr info:destination copy info:F", "attr info:destination copy info:F",
        "attr info:destination copy info:F", "attr info:destination copy info:F",
        "attr info:destination copy info:F"}},
      {"a file in the source, an empty folder of its name in the destination",
       [](Pair& p) {
         p.root.file("source/F");
         // This F is an empty folder facing a file: deleting strategies expect an rmdir then a
         // copy, and the others an overwrite.
         p.root.folder("destination/F");
       },
       nothing,
       {overwrite, "rmdir copy info:destination", overwrite, "rmdir copy info:destination",
        overwrite}},
      {"a file in the source, a folder with content of its name in the destination",
       [](Pair& p) {
         p.root.file("source/F");
         p.root.folder("destination/F");
         p.root.file("destination/F/inside");
       },
       nothing,
       {overwrite, "rmdir copy info:destination delete", overwrite,
        "rmdir copy info:destination delete", overwrite}},
      {"two symbolic links to one target, different dates",
       [](Pair& p) {
         // Both links are made with the same target, so after dating only the link's own time can
         // differ.
         p.root.symlink("source/l", "target");
         p.root.symlink("destination/l", "target");
       },
       [](Pair& p) { p.date("destination/l", T + 100); },
       {kNone, kNone, kNone, kNone, overwrite}},
      {"two symbolic links to different targets",
       [](Pair& p) {
         // Different targets count as a change for every strategy, even with equal dates.
         p.root.symlink("source/l", "one");
         p.root.symlink("destination/l", "two");
       },
       nothing,
       {overwrite, overwrite, overwrite, overwrite, overwrite}},
      {"the remains of an interrupted copy in the destination",
       [](Pair& p) { p.root.file("destination/" + tdm::makeTemporarySiblingName(), "part"); },
       nothing,
       {"delete info:destination", "delete info:destination", "delete info:destination",
        "delete info:destination", "delete info:destination"}},
      {"the remains of an interrupted copy in the source",
       [](Pair& p) { p.root.file("source/" + tdm::makeTemporarySiblingName(), "part"); },
       nothing,
       {kNone, kNone, kNone, kNone, kNone}},
      {"a precomposed and a decomposed spelling of one name",
       [](Pair& p) {
         // The labels say these are two spellings of one name; the first four columns treat them
         // as the same file.
         p.root.file("source/caf\xc3\xa9", "abc");
         p.root.file("destination/cafe\xcc\x81", "abc");
       },
       nothing,
       {kNone, kNone, kNone, kNone, overwrite}},
      {"two spellings of one name in the source, one of them in the destination",
       [](Pair& p) {
         p.root.file("source/caf\xc3\xa9", "abc");
         p.root.file("source/cafe\xcc\x81", "abc");
         p.root.file("destination/caf\xc3\xa9", "abc");
       },
       nothing,
       {"copy info:destination", "copy info:destination", "copy info:destination",
        "copy info:destination", "copy overwrite info:destination"}},
      {"names differing only in case",
       [](Pair& p) {
         p.root.file("source/a", "abc");
         p.root.file("destination/A", "abc");
       },
       nothing,
       {"copy info:destination", "copy delete info:destination", "copy info:destination",
        "copy delete info:destination", "copy info:destination"}},
      {"an item the system filter leaves out, beside a new file",
       [](Pair& p) {
         // A source item left out by the system filter gives error 13002 in every column, and the
         // new file beside it is still copied.
         p.root.file("source/.TDMBackupScript");
         p.root.file("source/x");
       },
       nothing,
       {"error13002 copy info:destination", "error13002 copy info:destination",
        "error13002 copy info:destination", "error13002 copy info:destination",
        "error13002 copy info:destination"}},
      {"a destination-only item the system filter leaves out",
       [](Pair& p) { p.root.file("destination/.TDMBackupScript"); },
       nothing,
       {"error13002 info:destination", "error13002 info:destination", "error13002 info:destination",
        "error13002 info:destination", "error13002 info:destination"}},
      {"two empty folders",
       [](Pair& p) {
         // Empty folders on both sides with equal dates give no action in any column.
         p.root.folder("source/E");
         p.root.folder("destination/E");
       },
       nothing,
       {kNone, kNone, kNone, kNone, kNone}},
      {"a folder whose children are unchanged",
       [](Pair& p) {
         p.root.folder("source/F");
         p.root.folder("destination/F");
         // Only OverideDest publishes an overwrite for the folder whose children match; the other
         // strategies publish nothing.
         p.both("F/x");
       },
       nothing,
       {kNone, kNone, kNone, kNone, "overwrite info:F"}},
      {"a folder with one changed child",
       [](Pair& p) {
         p.root.folder("source/F");
         p.root.folder("destination/F");
         p.both("F/x");
         // Of the two children, only x is later redated (by 10 s in then), so one overwrite is
         // expected, with OverideDest adding one for the folder.
         p.both("F/y");
       },
       [](Pair& p) { p.date("source/F/x", T + 10); },
       {"overwrite info:F", "overwrite info:F", "overwrite info:F", "overwrite info:F",
        "overwrite overwrite info:F"}},
  };
}

// Every row is run against all five columns, each in a fresh Pair, so no cell sees another cell's
// items.
TEST(PreflightStrategiesTest, EachSituationGivesEachStrategyItsActions) {
  for (const Row& row : rows()) {
    for (size_t column = 0; column < 5; column++) {
      Strategy strategy = kStrategies[column];
      Pair pair;
      row.setUp(pair);
      // Dating runs after setUp, so every item it made is at T, and before then, so then's offsets
      // survive.
      dateEverything(pair, "source");
      dateEverything(pair, "destination");
      // Rows with nothing in then leave it empty, and calling an empty std::function would throw.
      if (row.then) row.then(pair);
      std::optional<KWRFilterParams> params;
      if (!row.permissionsCompared) {
        params = KWRFilterParams::initial(false, 0, false, false);
      }
      PreflightRun run(params);
      // Zero means the walk finished; only the published actions are compared, and nothing is
      // executed.
      ASSERT_EQ(run.compare(strategy, pair.source(), pair.destination()), 0);
      // The failure message names the row and the strategy, since one loop checks every cell.
      EXPECT_EQ(run.published(), row.expected[column])
          << row.situation << " / " << strategyName(strategy);
    }
  }
}

// A source root that is a file is compared with the file of its name in the destination
// folder, without a walk.
TEST(PreflightStrategiesTest, SourceFileIsComparedWithItsNamesakeInTheDestination) {
  // The source root here is the file itself, so compare is given source("f") and no walk of the
  // source folder takes place.
  Pair pair;
  pair.root.file("source/f", "new content");
  pair.root.file("destination/f", "old");
  pair.root.file("destination/other");
  // Only the destination is dated, so source/f keeps the time it was written, which is later than
  // T; Clone therefore overwrites f alone and leaves "other" untouched.
  dateEverything(pair, "destination");
  PreflightRun run;
  EXPECT_EQ(run.compare(Strategy::Clone, pair.source("f"), pair.destination()), 0);
  EXPECT_EQ(run.published(), "overwrite");
}

}  // namespace
}  // namespace preflight_test
