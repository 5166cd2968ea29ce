// A user's calendar file (tdm::paths::userScheduleCalendar, an iCalendar document that desktop
// calendars can subscribe to): the scheduler keeps a repeating event per schedule entry in it
// (kind "schedule"), and every run adds an event of its own (kind "run").
//
// The file belongs to its user and is written as that user (the calling thread takes on the
// user's file rights while it works), through folder descriptors that never follow a link, and
// replaced atomically, so that nothing the user planted in their folders can turn a write by
// the root daemon elsewhere, and a reader never sees half a file. The home folder itself is
// never made. A file that cannot be read as a calendar is left as it is.
//
// Any thread; one change at a time.
#ifndef TIDEMARK_DAEMON_USERCALENDAR_H_
#define TIDEMARK_DAEMON_USERCALENDAR_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Value.h"

class UserCalendar {
 public:
  struct Event {
    std::string uid;   // unique within the calendar
    std::string kind;  // "run", "schedule"
    tdm::Date start;
    tdm::Date end;
    std::string summary;
    std::string description;
    // How the event repeats, as an iCalendar RRULE value ("FREQ=DAILY;INTERVAL=1"); empty: once.
    std::string recurrence;
    // Start and end in the reader's local time rather than at one instant: a daily 9:00 event
    // stays at 9:00 across a change of daylight-saving time.
    bool floating = false;
  };

  // The newest events of one kind that a calendar keeps (one per run adds up).
  static constexpr size_t kMaxEventsPerKind = 500;
  static constexpr uint64_t kMaxFileSize = 16u << 20;

  // Adds the event to the owner's calendar (dropping the oldest of its kind beyond
  // kMaxEventsPerKind). False with the reason when the calendar could not be written.
  static bool addEvent(uid_t owner, const Event& event, std::string* error);
  // Replaces every event of `kind` by `events`, and removes the events of other kinds that
  // started before `pruneBefore`. With createIfMissing false, a user who has no calendar file
  // gets none (there is nothing to replace). False with the reason when the calendar could not
  // be written.
  static bool replaceEvents(uid_t owner, const std::string& kind, const std::vector<Event>& events,
                            tdm::Date pruneBefore, bool createIfMissing, std::string* error);
};

#endif  // TIDEMARK_DAEMON_USERCALENDAR_H_
