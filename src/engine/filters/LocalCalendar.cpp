#include "engine/filters/LocalCalendar.h"

#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace tdm {

namespace {

const date::time_zone* lookUp(const std::string& name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Day 1 is 0001-01-01 of the proleptic Gregorian calendar.
constexpr date::days kFirstDayOfTheEra =
    date::sys_days(date::year{1} / date::January / 1).time_since_epoch();

}  // namespace

LocalCalendar LocalCalendar::current() {
  // The library's own notion of the current zone reads only the system configuration; a TZ
  // set for the process (as people and tests do) has to win, as it does for the C library.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (const date::time_zone* zone = lookUp(name)) return LocalCalendar(zone);
  }
  try {
    return LocalCalendar(date::current_zone());
  } catch (const std::exception&) {
    // No zone configured or no database: days are counted in UTC.
    return LocalCalendar(nullptr);
  }
}

LocalCalendar LocalCalendar::named(const std::string& zoneName) {
  return LocalCalendar(lookUp(zoneName));
}

int32_t LocalCalendar::dayNumber(Date when) const {
  double seconds = when.toUnix();
  if (!std::isfinite(seconds)) return kNoDay;
  // About ±30000 years keeps every step below inside the library's and int32's ranges.
  constexpr double kLimit = 30000.0 * 366 * 86400;
  seconds = std::fmax(-kLimit, std::fmin(kLimit, seconds));
  auto instant = date::sys_seconds(std::chrono::seconds(static_cast<int64_t>(std::floor(seconds))));
  date::days day;
  if (zone_ == nullptr) {
    day = date::floor<date::days>(instant).time_since_epoch();
  } else {
    day = date::floor<date::days>(zone_->to_local(instant)).time_since_epoch();
  }
  return static_cast<int32_t>((day - kFirstDayOfTheEra).count() + 1);
}

std::string LocalCalendar::zoneName() const {
  return zone_ == nullptr ? "Etc/UTC" : zone_->name();
}

}  // namespace tdm
