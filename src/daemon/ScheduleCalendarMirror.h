// Mirrors the schedules into each user's calendar (UserCalendar): one repeating event per
// schedule entry of every enabled schedule, for the users who turned the calendar on
// ("iCalIntegrationEnabled"). Each update replaces the schedule events of every script owner's
// calendar (a user who turned it off loses them; a user without a calendar file gets none) and
// removes run events older than monthsToKeep months.
//
// The events are made on the caller's thread from the scripts handed over; the files are
// written on a thread of its own, one calendar at a time, each only when its events changed
// since this process last wrote them.
//
// update() from the main thread.
#ifndef TIDEMARK_DAEMON_SCHEDULECALENDARMIRROR_H_
#define TIDEMARK_DAEMON_SCHEDULECALENDARMIRROR_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/BackgroundQueue.h"
#include "daemon/UserCalendar.h"
#include "support/KWRScript.h"
#include "support/Value.h"

class ScheduleCalendarMirror {
 public:
  static constexpr int64_t kDefaultMonthsToKeep = 6;
  static constexpr const char* kKind = "schedule";

  ScheduleCalendarMirror();

  // users: the "users" dictionary of the preferences.
  void update(const std::vector<std::shared_ptr<KWRScript>>& scripts, const tdm::Dictionary& users,
              int64_t monthsToKeep, tdm::Date now);
  // Blocks until the calendars of every update so far are written (tests, the end of the
  // process).
  void waitUntilIdle() { queue_.waitUntilIdle(); }

  // The events of a script's schedule: one per entry that repeats and has a date.
  static std::vector<UserCalendar::Event> scheduleEvents(const KWRScript& script);

 private:
  // The events last written per user, in a form that compares; touched on the queue's thread.
  std::map<uid_t, std::string> written_;
  BackgroundQueue queue_;
};

#endif  // TIDEMARK_DAEMON_SCHEDULECALENDARMIRROR_H_
