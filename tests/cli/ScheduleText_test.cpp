/*
 * Parses schedule texts against a fixed now and checks each result's units, recurrency and first
 * date. It also checks that malformed texts are refused with a reason. The fixture sets TZ to UTC
 * and restores the caller's value afterwards, so scheduling in local time yields the dates built
 * by utc().
 */
#include "cli/ScheduleText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tdm {
namespace {

// Local time is UTC inside these tests, so that the expected dates are plain numbers.
class ScheduleTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered so TearDown can put it back, or unset TZ if it was not set.
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    // tzset() makes the C library read TZ again; without it, local time would keep the old zone.
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // timegm reads the fields as UTC whatever TZ says, so expected dates do not depend on the
  // fixture.
  static Date utc(int year, int month, int day, int hour, int minute) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return Date::fromUnix(static_cast<double>(timegm(&t)));
  }
  std::optional<std::string> saved_;
};

TEST_F(ScheduleTextTest, EachFormGivesItsRepetitionAndTheNextDateAhead) {
  Date now = utc(2026, 3, 10, 10, 0);  // a Tuesday
  struct Case {
    const char* text;
    int64_t units;
    int64_t recurrency;
    Date first;
  };
  const int64_t days = KWRSchedulingTableEntry::kDays;
  for (const Case& c : {
           // From Tuesday 10:00, a time already past moves on a day or a week: 09:00 gives the
           // 11th, and tue 09:59 gives the 17th. A later time stays today. monthly 5 moves to
           // April while 28 stays in March, and every N hours counts from now.
           Case{"daily 09:00", 1, days, utc(2026, 3, 11, 9, 0)},
           Case{"daily 23:30", 1, days, utc(2026, 3, 10, 23, 30)},
           Case{"weekly mon 08:00", 7, days, utc(2026, 3, 16, 8, 0)},
           Case{"Weekly Tuesday 11:00", 7, days, utc(2026, 3, 10, 11, 0)},
           Case{"weekly tue 09:59", 7, days, utc(2026, 3, 17, 9, 59)},
           Case{"monthly 5 07:00", 1, KWRSchedulingTableEntry::kMonths, utc(2026, 4, 5, 7, 0)},
           Case{"monthly 28 07:00", 1, KWRSchedulingTableEntry::kMonths, utc(2026, 3, 28, 7, 0)},
           Case{"every 6 hours", 6, KWRSchedulingTableEntry::kHours, utc(2026, 3, 10, 16, 0)},
           Case{"every 1h", 1, KWRSchedulingTableEntry::kHours, utc(2026, 3, 10, 11, 0)},
       }) {
    std::string problem;
    auto entry = ScheduleText::parse(c.text, now, &problem);
    ASSERT_TRUE(entry.has_value()) << c.text << ": " << problem;
    EXPECT_EQ(entry->units(), c.units) << c.text;
    EXPECT_EQ(entry->recurrency(), c.recurrency) << c.text;
    ASSERT_TRUE(entry->nextDate().has_value()) << c.text;
    EXPECT_EQ(entry->nextDate()->toUnix(), c.first.toUnix()) << c.text;
  }
}

TEST_F(ScheduleTextTest, MalformedSchedulesAreRefusedWithAReason) {
  Date now = utc(2026, 3, 10, 10, 0);
  // Refused: hours, minutes or days of the month out of range, single-digit times, trailing words,
  // unknown days, missing times, and units other than hours after every.
  for (const char* text : {"", "hourly", "daily", "daily 24:00", "daily 9:5", "daily 09:00 extra",
                           "weekly someday 08:00", "weekly mon", "monthly 31 07:00",
                           "monthly 0 07:00", "every 0 hours", "every 6 days", "every many h"}) {
    std::string problem;
    EXPECT_FALSE(ScheduleText::parse(text, now, &problem).has_value()) << text;
    // Every reason names the --schedule option.
    EXPECT_NE(problem.find("--schedule"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tdm
