/*
 * Checks the command line's progress output: how bytes and durations are formatted, the one-line
 * summary while comparing, copying and after a run ends, the rate and time left worked out from
 * successive updates, the choices offered for an engine question, and JSON encoding of each value
 * kind. progress() builds the dictionaries, with counts on the right side only.
 */
#include "cli/RunProgressDisplay.h"

#include <gtest/gtest.h>

#include "cli/JsonWriter.h"
#include "cli/RunFollower.h"
#include "support/KWRError.h"

namespace {

using tdm::Dictionary;
using tdm::RunProgressDisplay;
using tdm::Value;

// Only createdRight and updatedRight carry numbers, so every count the display adds up comes from
// them.
Dictionary counts(int created, int updated = 0) {
  return Dictionary{{"createdLeft", 0},  {"createdRight", created}, {"deletedLeft", 0},
                    {"deletedRight", 0}, {"updatedLeft", 0},        {"updatedRight", updated},
                    {"linkedLeft", 0},   {"linkedRight", 0}};
}

// A progress dictionary with `done` of `todo` files done (one failed when failed is set).
Dictionary progress(int todo, int done, int64_t toCopy, int64_t copied, double fraction,
                    int state = 1, bool comparing = false, bool failed = false) {
  // 40 files and 2 folders scanned give the "42 scanned" of the comparing line. With failed set,
  // one done file moves to errorDoneOnFile, and the finished case still shows 4/4, so failed files
  // count as done.
  Dictionary statistics{{"numberOfScannedFiles", 40},
                        {"numberOfScannedDirectories", 2},
                        {"actionsToDoOnFile", counts(todo)},
                        {"actionsToDoOnDirectories", counts(0)},
                        {"actionsDoneOnFile", counts(failed ? done - 1 : done)},
                        {"actionsDoneOnDirectories", counts(0)},
                        {"errorDoneOnFile", counts(failed ? 1 : 0)},
                        {"errorDoneOnDirectories", counts(0)},
                        {"sizeToCopyRight", toCopy},
                        {"sizeCopiedRight", copied},
                        {"isIndeterminatePhase", comparing},
                        {"percentageDone", fraction}};
  return Dictionary{{"statistics", statistics}, {"state", state}};
}

// From KB upward, sizes keep three significant figures: 1536/1024 = 1.5 gives "1.50 KB", then
// "15.0 MB" and "700 TB". 1023 stays in bytes. A duration shows hours only when it needs them
// (3723 s gives 1:02:03), and a negative one shows as 0:00.
TEST(RunProgressDisplayTest, FormatsUnitsAndDurations) {
  const struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1536, "1.50 KB"},
               {15 << 20, "15.0 MB"},
               {int64_t{3} << 30, "3.00 GB"},
               {int64_t{700} << 40, "700 TB"}};
  for (const auto& s : sizes)
    EXPECT_EQ(RunProgressDisplay::formatBytes(s.bytes), s.text);
  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0, "0:00"}, {7.4, "0:07"}, {750, "12:30"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (const auto& d : durations)
    EXPECT_EQ(RunProgressDisplay::formatDuration(d.seconds), d.text);
}

// With a terminal, a 20-cell bar leads the line, 10 cells filled at 50%. With no rate and no time
// left, the line shows "-- B/s" and "--:-- left".
TEST(RunProgressDisplayTest, LinesForEachPhaseAndEnd) {
  const struct {
    Dictionary progress;
    bool terminal;
    const char* line;
  } cases[] = {
      {progress(10, 0, 2048, 0, 0, 1, true), false,
       "Comparing: 42 scanned, 10 to do, 2.00 KB to copy"},
      {progress(10, 5, 2048, 1024, 0.5), false,
       " 50%  5/10 items  1.00 KB/2.00 KB  -- B/s  --:-- left"},
      {progress(10, 5, 2048, 1024, 0.5), true,
       "[##########..........]  50%  5/10 items  1.00 KB/2.00 KB  -- B/s  --:-- left"},
      {progress(4, 4, 100, 100, 1, 3, false, true), false, "Finished: 4/4 items, 100 B/100 B"},
      {progress(4, 1, 100, 10, 0.3, 0), false, "Stopped: 1/4 items, 10 B/100 B"},
  };
  for (const auto& c : cases) {
    RunProgressDisplay display(c.terminal, 120);
    EXPECT_EQ(display.line(RunProgressDisplay::snapshotOf(c.progress), std::nullopt, std::nullopt),
              c.line);
  }
  // The current action's bytes count, and its name follows the figures.
  Dictionary running = progress(10, 5, 4096, 1024, 0.5);
  // trueSizeCopied of the current action is added to sizeCopiedRight, so 1024 + 1024 gives 2.00 KB
  // of 4.00 KB. The rate 2048 gives "2.00 KB/s", and 65 seconds gives "1:05 left".
  running.set("currentAction", Dictionary{{"trueSizeCopied", 1024}, {"sourceName", "photo.jpg"}});
  RunProgressDisplay display(false, 120);
  EXPECT_EQ(display.line(RunProgressDisplay::snapshotOf(running), 2048.0, 65.0),
            " 50%  5/10 items  2.00 KB/4.00 KB  2.00 KB/s  1:05 left  photo.jpg");
  // Names are shown escaped: no byte of one reaches the terminal as a control.
  running.set("currentAction",
              Dictionary{{"trueSizeCopied", 1024}, {"sourceName", "a\x1B[2J\xE9\n.jpg"}});
  // The escape byte, the stray \xE9 and the newline are each written as backslash escapes.
  EXPECT_EQ(display.line(RunProgressDisplay::snapshotOf(running), 2048.0, 65.0),
            " 50%  5/10 items  2.00 KB/4.00 KB  2.00 KB/s  1:05 left  a\\x1B[2J\\xE9\\n.jpg");
}

TEST(RunProgressDisplayTest, RateAndTimeLeftFollowTheSamples) {
  // With 5 as the third argument, the line at time 0 is printed, the one at 2 is not, and the one
  // at 5 is. The rate is 500 bytes over 5 seconds = 100 B/s, and the 500 bytes left take 0:05.
  RunProgressDisplay display(false, 120, 5);
  EXPECT_EQ(display.update(progress(10, 0, 1000, 0, 0), 0),
            "  0%  0/10 items  0 B/1000 B  -- B/s  --:-- left\n");
  // Not time for a plain line yet.
  EXPECT_EQ(display.update(progress(10, 2, 1000, 200, 0.2), 2), "");
  EXPECT_EQ(display.update(progress(10, 5, 1000, 500, 0.5), 5),
            " 50%  5/10 items  500 B/1000 B  100 B/s  0:05 left\n");
  // A change of state is printed at once.
  EXPECT_EQ(display.update(progress(10, 10, 1000, 1000, 1, 3), 6),
            "Finished: 10/10 items, 1000 B/1000 B\n");
}

TEST(RunProgressDisplayTest, QuestionsOfferTheCatalogChoices) {
  auto stop = KWRError::errorWithNumber(30013);
  auto choices = tdm::RunFollower::choicesFor(*stop);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0], (std::pair<int, std::string>{0, "Stop"}));
  EXPECT_EQ(choices[1], (std::pair<int, std::string>{1, "Continue"}));
  EXPECT_NE(tdm::RunFollower::describeAlert(*stop).find("Add \"!\""), std::string::npos);
  // The conflict error offers the same numbers the conflict window answers with, 1001 first and
  // 1007 last.
  auto conflict = tdm::RunFollower::choicesFor(*KWRError::errorWithNumber(30001));
  EXPECT_EQ(conflict.front().first, 1001);
  EXPECT_EQ(conflict.back().first, 1007);
}

TEST(RunProgressDisplayTest, JsonLines) {
  Value value = Dictionary{{"a", tdm::Array{1, 2.5, true, nullptr}},
                           {"s", "q\"\n\x01"},
                           {"d", tdm::Data{"abcd"}},
                           {"t", tdm::Date::fromUnix(0)}};
  EXPECT_EQ(
      tdm::JsonWriter::toJson(value),
      R"({"a":[1,2.5,true,null],"s":"q\"\n\u0001","d":"YWJjZA==","t":"1970-01-01T00:00:00Z"})");
}

}  // namespace
