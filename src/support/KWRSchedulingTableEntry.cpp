#include "support/KWRSchedulingTableEntry.h"

#include <cmath>
#include <ctime>

namespace {

// Adds `count` days, months or years to a date in local time, keeping the time of day. A day that
// the target month lacks (31 March + 1 month) is clamped to the month's last day.
tdm::Date addCalendarUnits(tdm::Date date, int64_t recurrency, int64_t count) {
  time_t seconds = static_cast<time_t>(std::floor(date.toUnix()));
  double fraction = date.toUnix() - static_cast<double>(seconds);
  struct tm local;
  localtime_r(&seconds, &local);
  int day = local.tm_mday;
  if (recurrency == KWRSchedulingTableEntry::kDays) {
    local.tm_mday += static_cast<int>(count);
  } else {
    int64_t months = recurrency == KWRSchedulingTableEntry::kMonths ? count : count * 12;
    int64_t total = local.tm_mon + months;
    local.tm_year += static_cast<int>(total / 12);
    local.tm_mon = static_cast<int>(total % 12);
    // Clamp to the last day of the target month.
    struct tm probe = local;
    probe.tm_mon += 1;
    probe.tm_mday = 0;
    probe.tm_isdst = -1;
    mktime(&probe);
    local.tm_mday = day < probe.tm_mday ? day : probe.tm_mday;
  }
  local.tm_isdst = -1;
  time_t result = mktime(&local);
  return tdm::Date::fromUnix(static_cast<double>(result) + fraction);
}

}  // namespace

KWRSchedulingTableEntry::KWRSchedulingTableEntry(int64_t units, int64_t recurrency,
                                                 std::optional<tdm::Date> nextDate)
    : units_(units), recurrency_(recurrency), nextDate_(nextDate) {}

KWRSchedulingTableEntry::KWRSchedulingTableEntry(const tdm::Dictionary& values)
    : units_(values.get("units").asInt(0)), recurrency_(values.get("recurrency").asInt(kDays)) {
  if (values.get("nextDate").isDate()) nextDate_ = values.get("nextDate").asDate();
}

bool KWRSchedulingTableEntry::repeats() const {
  // Absurd intervals would overflow the calendar arithmetic; they count as "once".
  return units_ > 0 && units_ <= kMaxUnits && recurrency_ >= kMinutes && recurrency_ <= kYears;
}

void KWRSchedulingTableEntry::advancePast(tdm::Date now) {
  if (!nextDate_ || !repeats() || *nextDate_ > now) return;
  if (recurrency_ == kMinutes || recurrency_ == kHours) {
    double step = static_cast<double>(units_) * (recurrency_ == kMinutes ? 60.0 : 3600.0);
    double steps = std::floor((now.seconds - nextDate_->seconds) / step) + 1;
    nextDate_->seconds += steps * step;
    return;
  }
  // Calendar steps: jump close to `now` from the original date (so that no error accumulates
  // and a long-missed schedule takes few iterations), then step until past it. The jump uses
  // the longest length a step can have (a 25-hour day, a 31-day month, a leap year), so it
  // never passes the answer.
  tdm::Date start = *nextDate_;
  double longestStep =
      static_cast<double>(units_) * (recurrency_ == kDays     ? 90000.0
                                     : recurrency_ == kMonths ? 31 * 86400.0 + 3600
                                                              : 366 * 86400.0 + 3600);
  int64_t count = static_cast<int64_t>(std::floor((now.seconds - start.seconds) / longestStep));
  if (count < 0) count = 0;
  for (;;) {
    tdm::Date candidate = addCalendarUnits(start, recurrency_, count * units_);
    if (candidate > now) {
      nextDate_ = candidate;
      return;
    }
    count++;
  }
}

tdm::Dictionary KWRSchedulingTableEntry::values() const {
  tdm::Dictionary values{{"units", units_}, {"recurrency", recurrency_}};
  if (nextDate_) values.set("nextDate", *nextDate_);
  return values;
}
