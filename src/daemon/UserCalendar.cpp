/*
 * Reads, edits and atomically rewrites one .ics file per user under their home folder, using
 * libical. editCalendar is the one path to the file: it holds a process-wide mutex, takes on the
 * owner's file rights, opens each folder relative to the previous one, parses the calendar and
 * writes the edited text back. addEvent appends one event and trims its kind to kMaxEventsPerKind.
 * replaceEvents drops every event of a kind plus any event starting before a cut-off, then adds
 * the new events. Each event carries its kind in an X- property, which is how both tell their own
 * events apart.
 */
#include "daemon/UserCalendar.h"

#include <fcntl.h>
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ThreadFileAccess.h"
#include "support/DescriptorFiles.h"
#include "support/Paths.h"

namespace {

constexpr const char* kKindProperty = "X-TIDEMARK-KIND";
constexpr const char* kProductId = "-//Norvane//Tidemark//EN";
// Below the home folder, one folder at a time.
const char* const kFolders[] = {".local", "share", "tidemark"};
constexpr const char* kFileName = "schedules.ics";

// One lock for all calendars, created on first use, so two edits never interleave their read and
// write.
std::mutex& calendarMutex() {
  static std::mutex mutex;
  return mutex;
}

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// Owns a descriptor and closes it when it goes out of scope, so every early return below releases
// what was opened.
struct Folder {
  int fd = -1;
  ~Folder() {
    if (fd >= 0) close(fd);
  }
};

// Whole seconds in UTC. The fraction is floored, so 12.9 s past a minute is written as 12.
icaltimetype utcTime(tdm::Date date) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(date.toUnix())), 0,
                                       icaltimezone_get_utc_timezone());
}

// Returns the value of the first kKindProperty. An event without one has the empty kind.
std::string kindOf(icalcomponent* event) {
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    if (name != nullptr && strcmp(name, kKindProperty) == 0) {
      const char* value = icalproperty_get_x(p);
      return value != nullptr ? value : "";
    }
  }
  return {};
}

// A new calendar with version, product id and display name, used only when the file does not
// exist.
Component newCalendar() {
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalproperty* name = icalproperty_new_x("Tidemark");
  icalproperty_set_x_name(name, "X-WR-CALNAME");
  icalcomponent_add_property(calendar.get(), name);
  return calendar;
}

// The local date and time of the instant, with no time zone attached.
icaltimetype floatingTime(tdm::Date date) {
  // localtime_r uses the process's time zone. struct tm counts months from 0 and years from 1900,
  // hence the shifts.
  time_t seconds = static_cast<time_t>(std::floor(date.toUnix()));
  struct tm local;
  localtime_r(&seconds, &local);
  icaltimetype t = icaltime_null_time();
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.is_date = 0;
  t.zone = nullptr;
  return t;
}

// The caller owns the returned component until it is added to a calendar. DTEND is never before
// DTSTART: a smaller end is raised to the start.
icalcomponent* newEvent(const UserCalendar::Event& event) {
  icalcomponent* component = icalcomponent_new_vevent();
  // Floating events get local wall-clock times with no zone; other events get UTC.
  auto time = [&](tdm::Date date) { return event.floating ? floatingTime(date) : utcTime(date); };
  icalcomponent_add_property(component, icalproperty_new_uid(event.uid.c_str()));
  // DTSTAMP is the time of writing, so rewriting the same events changes it.
  icalcomponent_add_property(component, icalproperty_new_dtstamp(utcTime(tdm::Date::now())));
  icalcomponent_add_property(component, icalproperty_new_dtstart(time(event.start)));
  icalcomponent_add_property(component,
                             icalproperty_new_dtend(time(std::max(event.end, event.start))));
  if (!event.recurrence.empty()) {
    icalcomponent_add_property(
        component,
        icalproperty_new_rrule(icalrecurrencetype_from_string(event.recurrence.c_str())));
  }
  icalcomponent_add_property(component, icalproperty_new_summary(event.summary.c_str()));
  if (!event.description.empty()) {
    icalcomponent_add_property(component, icalproperty_new_description(event.description.c_str()));
  }
  icalproperty* kind = icalproperty_new_x(event.kind.c_str());
  icalproperty_set_x_name(kind, kKindProperty);
  icalcomponent_add_property(component, kind);
  return component;
}

// Removes the oldest events of the kind until at most keep remain.
void prune(icalcomponent* calendar, const std::string& kind, size_t keep) {
  std::vector<std::pair<time_t, icalcomponent*>> events;
  for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
       e != nullptr; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
    // Events of other kinds are never removed here.
    if (kindOf(e) == kind) events.emplace_back(icaltime_as_timet(icalcomponent_get_dtstart(e)), e);
  }
  if (events.size() <= keep) return;
  // The stable sort keeps events with equal starts in file order. Example: five events with keep 3
  // gives i = 0 and 1, removing the two oldest.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i + keep < events.size(); i++) {
    icalcomponent_remove_component(calendar, events[i].second);
    icalcomponent_free(events[i].second);
  }
}

// Reads the owner's calendar (a new one when there is none and createIfMissing), lets `change`
// edit it and writes it back; without a file and createIfMissing, nothing happens.
bool editCalendar(uid_t owner, bool createIfMissing,
                  const std::function<void(icalcomponent*)>& change, std::string* error) {
  // The lock is held across the whole read, edit and write.
  std::lock_guard<std::mutex> lock(calendarMutex());
  std::string home = tdm::paths::homeFolder(owner);
  if (home.empty()) {
    *error = "user " + std::to_string(owner) + " has no home folder";
    return false;
  }
  // Everything below happens with the owner's rights, so that a link or a folder the owner
  // planted leads nowhere the owner could not write anyway.
  tdm::ThreadFileAccess access(owner);
  // If the rights switch is not active, the edit goes on only when the process already runs as the
  // owner.
  if (!access.active() && owner != geteuid()) {
    *error = "cannot act as user " + std::to_string(owner);
    return false;
  }
  Folder folder;
  folder.fd = tdm::dirfiles::openFolder(home, error);
  if (folder.fd < 0) return false;
  for (const char* name : kFolders) {
    Folder child;
    if (createIfMissing) {
      child.fd = tdm::dirfiles::openOrMakeFolderAt(folder.fd, name, 0700, error);
    } else {
      // Without createIfMissing, a missing folder means no calendar: success, with nothing
      // changed. O_NOFOLLOW refuses a symbolic link in place of a folder.
      child.fd = openat(folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child.fd < 0 && errno == ENOENT) return true;
      if (child.fd < 0) *error = std::string("cannot open ") + name + ": " + strerror(errno);
    }
    if (child.fd < 0) return false;
    // The parent's descriptor moves into child, whose destructor closes it at the end of this
    // iteration; folder keeps the newly opened one.
    std::swap(folder.fd, child.fd);
  }

  Component calendar;
  std::string text;
  std::string readError;
  // A read failure is only fatal when the file exists. kMaxFileSize bounds how much is read.
  if (tdm::dirfiles::readFileAt(folder.fd, kFileName, &text, UserCalendar::kMaxFileSize,
                                &readError)) {
    calendar.reset(icalparser_parse_string(text.c_str()));
    // Text that does not parse to a VCALENDAR is left untouched, not overwritten with a new
    // calendar.
    if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
      *error = home + "/.local/share/tidemark/" + kFileName + " is not a calendar; left as it is";
      return false;
    }
  } else if (faccessat(folder.fd, kFileName, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    *error = readError;
    return false;
  } else if (!createIfMissing) {
    // No file and no creation asked for: success with nothing written, so a user without a
    // calendar file gets none.
    return true;
  } else {
    calendar = newCalendar();
  }

  change(calendar.get());
  // The serialised text belongs to the caller, hence the free after copying.
  char* serialized = icalcomponent_as_ical_string_r(calendar.get());
  if (serialized == nullptr) {
    *error = "the calendar cannot be written out";
    return false;
  }
  std::string bytes(serialized);
  free(serialized);
  // Written with mode 0600 through an atomic write, so a reader sees either the old file or the
  // new one.
  return tdm::dirfiles::writeFileAtomicallyAt(folder.fd, kFileName, bytes, 0600, error);
}

}  // namespace

bool UserCalendar::addEvent(uid_t owner, const Event& event, std::string* error) {
  return editCalendar(
      owner, true,
      [&](icalcomponent* calendar) {
        icalcomponent_add_component(calendar, newEvent(event));
        prune(calendar, event.kind, kMaxEventsPerKind);
      },
      error);
}

bool UserCalendar::replaceEvents(uid_t owner, const std::string& kind,
                                 const std::vector<Event>& events, tdm::Date pruneBefore,
                                 bool createIfMissing, std::string* error) {
  // Example: pruneBefore at 1000.7 s gives cut 1000. An event of any kind starting at 999 is
  // removed; one starting at 1000 is kept.
  time_t cut = static_cast<time_t>(std::floor(pruneBefore.toUnix()));
  return editCalendar(
      owner, createIfMissing,
      [&](icalcomponent* calendar) {
        // Removals are collected first and done after the walk, so the walk does not run over
        // components it is taking out.
        std::vector<icalcomponent*> gone;
        for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
             e != nullptr; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
          if (kindOf(e) == kind || icaltime_as_timet(icalcomponent_get_dtstart(e)) < cut) {
            gone.push_back(e);
          }
        }
        for (icalcomponent* e : gone) {
          icalcomponent_remove_component(calendar, e);
          icalcomponent_free(e);
        }
        for (const Event& event : events)
          icalcomponent_add_component(calendar, newEvent(event));
      },
      error);
}
