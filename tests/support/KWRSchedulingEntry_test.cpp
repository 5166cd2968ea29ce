#include "support/KWRSchedulingEntry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Schedules are computed in local time; the tests fix the zone so that daylight-saving changes
// are known.
class KWRSchedulingEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = getenv("TZ");
    if (zone != nullptr) savedZone_ = zone;
    hadZone_ = zone != nullptr;
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A local date and time in the test's zone.
  static tdm::Date local(int year, int month, int day, int hour, int minute = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return tdm::Date::fromUnix(static_cast<double>(mktime(&t)));
  }

  std::string savedZone_;
  bool hadZone_ = false;
};

TEST_F(KWRSchedulingEntryTest, RepeatingEntriesMovePastNow) {
  struct Case {
    const char* what;
    KWRSchedulingTableEntry entry;
    tdm::Date now;
    tdm::Date expected;
  };
  std::vector<Case> cases = {
      {"every 15 minutes, long missed",
       {15, KWRSchedulingTableEntry::kMinutes, local(2024, 1, 1, 10)},
       local(2024, 1, 3, 10, 7),
       local(2024, 1, 3, 10, 15)},
      {"every 2 hours, exactly due",
       {2, KWRSchedulingTableEntry::kHours, local(2024, 1, 1, 10)},
       local(2024, 1, 1, 10),
       local(2024, 1, 1, 12)},
      {"daily 09:00 across the spring change",
       {1, KWRSchedulingTableEntry::kDays, local(2024, 3, 30, 9)},
       local(2024, 3, 30, 9, 30),
       local(2024, 3, 31, 9)},
      {"weekly, missed for months",
       {7, KWRSchedulingTableEntry::kDays, local(2024, 1, 1, 20)},
       local(2024, 6, 5, 12),
       local(2024, 6, 10, 20)},
      {"monthly on the 31st",
       {1, KWRSchedulingTableEntry::kMonths, local(2024, 1, 31, 8)},
       local(2024, 2, 1, 0),
       local(2024, 2, 29, 8)},
      {"yearly from a leap day",
       {1, KWRSchedulingTableEntry::kYears, local(2024, 2, 29, 8)},
       local(2024, 3, 1, 0),
       local(2025, 2, 28, 8)},
      {"not due yet",
       {1, KWRSchedulingTableEntry::kDays, local(2024, 5, 1, 8)},
       local(2024, 4, 1, 0),
       local(2024, 5, 1, 8)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.entry.advancePast(c.now);
    ASSERT_TRUE(c.entry.nextDate().has_value());
    EXPECT_EQ(c.entry.nextDate()->seconds, c.expected.seconds);
  }
}

TEST_F(KWRSchedulingEntryTest, NextExecutionIsTheEarliestDateAhead) {
  tdm::Date now = local(2024, 6, 1, 12);
  KWRSchedulingEntry schedule;
  schedule.setSchedulingEnabled(true);
  schedule.setSchedulingTable({{1, KWRSchedulingTableEntry::kDays, local(2024, 6, 1, 9)},
                               {0, KWRSchedulingTableEntry::kDays, local(2024, 6, 1, 18)},
                               {0, KWRSchedulingTableEntry::kDays, local(2024, 5, 1, 18)}});
  schedule.setNextExecution(local(2024, 6, 1, 9));
  schedule.updateNextExecutionDateAfterRunning(now);
  EXPECT_EQ(schedule.nextExecution()->seconds, local(2024, 6, 1, 18).seconds);
  schedule.updateNextExecutionDateAfterRunning(local(2024, 6, 1, 18));
  EXPECT_EQ(schedule.nextExecution()->seconds, local(2024, 6, 2, 9).seconds);

  // A schedule whose dates are all spent has no next run, so it cannot fire again.
  KWRSchedulingEntry once;
  once.setSchedulingTable({{0, KWRSchedulingTableEntry::kDays, local(2024, 6, 1, 9)}});
  once.setNextExecution(local(2024, 6, 1, 9));
  once.updateNextExecutionDateAfterRunning(now);
  EXPECT_FALSE(once.nextExecution().has_value());
  KWRSchedulingEntry bare;
  bare.setNextExecution(local(2024, 6, 1, 9));
  bare.updateNextExecutionDateAfterRunning(now);
  EXPECT_FALSE(bare.nextExecution().has_value());
}

}  // namespace
