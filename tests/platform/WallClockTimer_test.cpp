/*
 * Tests WallClockTimer, which fires once at a wall-clock date on a RunLoop, and WallClock, which
 * shifts the clock by an offset read from a watched file. A timer whose date lies ahead fires at
 * that date, one whose date has passed fires at once, and moving the date with setFireDate
 * replaces the old one. The callback may destroy the timer itself. WallClock reads its file when
 * built and again whenever it is rewritten, calling its change callback each time; text it cannot
 * read means an offset of 0.
 */
#include "platform/WallClockTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "common/RunLoopWait.h"
#include "common/ScratchFolder.h"
#include "platform/RunLoop.h"
#include "platform/WallClock.h"
#include "support/FileUtil.h"

namespace tdm {
namespace {

TEST(WallClockTimerTest, FiresOnceAtItsDateAPastDateAtOnceAndAMovedDateWhenMoved) {
  RunLoop& loop = RunLoop::current();
  struct Case {
    const char* what;
    double createdAt;  // seconds from now
    double movedTo;    // seconds from now; 0: not moved
  };
  // Traced: an hour ago fires at once; an hour ahead moved to 0.1 s fires after about 0.1 s; 0.2 s
  // moved 10 s into the past fires at once.
  for (const Case& c : {Case{"a date ahead", 0.1, 0}, Case{"a date that has passed", -3600, 0},
                        Case{"a far date moved close", 3600, 0.1},
                        Case{"a close date moved into the past", 0.2, -10}}) {
    int fired = 0;
    Date firedAt{0};
    std::unique_ptr<WallClockTimer> timer;
    std::string error;
    timer = WallClockTimer::create(
        loop, Date{Date::now().seconds + c.createdAt},
        [&] {
          fired++;
          firedAt = Date::now();
          timer.reset();  // the owner may drop the timer from its own callback
        },
        {}, &error);
    ASSERT_NE(timer, nullptr) << error;
    // Without a move the created date is what counts, so the date an hour in the past makes the
    // early-firing check pass trivially.
    Date expected = timer->fireDate();
    if (c.movedTo != 0) {
      expected = Date{Date::now().seconds + c.movedTo};
      timer->setFireDate(expected);
    }
    ASSERT_TRUE(test::waitUntil([&] { return fired > 0; })) << c.what;
    // The 0.01 s slack allows for rounding between the timer's date and the clock read in the
    // callback.
    EXPECT_GE(firedAt.seconds, expected.seconds - 0.01) << c.what << ": fired early";
    // One more dispatch would show a second firing, even though the timer is already gone.
    loop.runOnce(0.02);
    EXPECT_EQ(fired, 1) << c.what;
  }
}

TEST(WallClockTest, AnOffsetFileMovesTheClockAndTellsOfEveryChange) {
  RunLoop& loop = RunLoop::current();
  test::ScratchFolder folder;
  std::string file = folder / "offset";
  ASSERT_TRUE(writeFileAtomically(file, "-60"));
  int changes = 0;
  // The offset is read from the file when the clock is built, so it is -60 at once with no change
  // reported.
  WallClock clock(loop, file, [&] { changes++; });
  EXPECT_DOUBLE_EQ(clock.offset(), -60);
  EXPECT_NEAR(clock.now().seconds, Date::now().seconds - 60, 1);

  ASSERT_TRUE(writeFileAtomically(file, "3600\n"));
  ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
  EXPECT_DOUBLE_EQ(clock.offset(), 3600);
  Date inAnHour{clock.now().seconds};
  // systemDate undoes the offset: a clock date an hour ahead maps back to the system's now.
  EXPECT_NEAR(clock.systemDate(inAnHour).seconds, Date::now().seconds, 1);

  // Unreadable text means no offset; another file in the folder changes nothing.
  ASSERT_TRUE(writeFileAtomically(folder / "other", "7"));
  ASSERT_TRUE(writeFileAtomically(file, "soon"));
  ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));
  EXPECT_DOUBLE_EQ(clock.offset(), 0);

  // With no file the offset is 0 and nothing is watched.
  WallClock system(loop, "", {});
  EXPECT_DOUBLE_EQ(system.offset(), 0);
}

}  // namespace
}  // namespace tdm
