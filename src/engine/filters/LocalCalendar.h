// Calendar days in the time zone of this machine, for rules that compare dates by day.
//
// The zone is the one named by the TZ environment variable when that names a zone of the
// system's time-zone database (with or without a leading ":"), else the system's configured
// zone, else UTC. It is looked up when the calendar is made; a calendar keeps its zone.
#ifndef TIDEMARK_ENGINE_FILTERS_LOCALCALENDAR_H_
#define TIDEMARK_ENGINE_FILTERS_LOCALCALENDAR_H_

#include <cstdint>
#include <string>

#include "support/Value.h"

namespace date {
class time_zone;
}

namespace tdm {

class LocalCalendar {
 public:
  // A day number that no date has (a date that is not a finite number).
  static constexpr int32_t kNoDay = INT32_MIN;

  // The machine's zone as it is now.
  static LocalCalendar current();
  // A named zone of the database; UTC when the name is unknown.
  static LocalCalendar named(const std::string& zoneName);

  // The number of the local calendar day on which the instant falls, counted from the first
  // day of the common era (0001-01-01 is day 1). Instants before year -30000 or after 30000
  // count as those years.
  int32_t dayNumber(Date date) const;
  // The zone's name ("Etc/UTC" for the fallback).
  std::string zoneName() const;

 private:
  explicit LocalCalendar(const date::time_zone* zone) : zone_(zone) {}

  // Null: UTC. Zones of the database live as long as the process.
  const date::time_zone* zone_;
};

}  // namespace tdm

#endif  // TIDEMARK_ENGINE_FILTERS_LOCALCALENDAR_H_
