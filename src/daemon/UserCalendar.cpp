#include "daemon/UserCalendar.h"

#include <fcntl.h>
#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

std::mutex& calendarMutex() {
  static std::mutex mutex;
  return mutex;
}

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

struct Folder {
  int fd = -1;
  ~Folder() {
    if (fd >= 0) close(fd);
  }
};

icaltimetype utcTime(tdm::Date date) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(date.toUnix())), 0,
                                       icaltimezone_get_utc_timezone());
}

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

Component newCalendar() {
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalproperty* name = icalproperty_new_x("Tidemark");
  icalproperty_set_x_name(name, "X-WR-CALNAME");
  icalcomponent_add_property(calendar.get(), name);
  return calendar;
}

icalcomponent* newEvent(const UserCalendar::Event& event) {
  icalcomponent* component = icalcomponent_new_vevent();
  icalcomponent_add_property(component, icalproperty_new_uid(event.uid.c_str()));
  icalcomponent_add_property(component, icalproperty_new_dtstamp(utcTime(tdm::Date::now())));
  icalcomponent_add_property(component, icalproperty_new_dtstart(utcTime(event.start)));
  icalcomponent_add_property(component,
                             icalproperty_new_dtend(utcTime(std::max(event.end, event.start))));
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
    if (kindOf(e) == kind) events.emplace_back(icaltime_as_timet(icalcomponent_get_dtstart(e)), e);
  }
  if (events.size() <= keep) return;
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i + keep < events.size(); i++) {
    icalcomponent_remove_component(calendar, events[i].second);
    icalcomponent_free(events[i].second);
  }
}

}  // namespace

bool UserCalendar::addEvent(uid_t owner, const Event& event, std::string* error) {
  std::lock_guard<std::mutex> lock(calendarMutex());
  std::string home = tdm::paths::homeFolder(owner);
  if (home.empty()) {
    *error = "user " + std::to_string(owner) + " has no home folder";
    return false;
  }
  // Everything below happens with the owner's rights, so that a link or a folder the owner
  // planted leads nowhere the owner could not write anyway.
  tdm::ThreadFileAccess access(owner);
  if (!access.active() && owner != geteuid()) {
    *error = "cannot act as user " + std::to_string(owner);
    return false;
  }
  Folder folder;
  folder.fd = tdm::dirfiles::openFolder(home, error);
  if (folder.fd < 0) return false;
  for (const char* name : kFolders) {
    Folder child;
    child.fd = tdm::dirfiles::openOrMakeFolderAt(folder.fd, name, 0700, error);
    if (child.fd < 0) return false;
    std::swap(folder.fd, child.fd);
  }

  Component calendar;
  std::string text;
  std::string readError;
  if (tdm::dirfiles::readFileAt(folder.fd, kFileName, &text, kMaxFileSize, &readError)) {
    calendar.reset(icalparser_parse_string(text.c_str()));
    if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
      *error = home + "/.local/share/tidemark/" + kFileName + " is not a calendar; left as it is";
      return false;
    }
  } else if (faccessat(folder.fd, kFileName, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    *error = readError;
    return false;
  } else {
    calendar = newCalendar();
  }

  icalcomponent_add_component(calendar.get(), newEvent(event));
  prune(calendar.get(), event.kind, kMaxEventsPerKind);
  char* serialized = icalcomponent_as_ical_string_r(calendar.get());
  if (serialized == nullptr) {
    *error = "the calendar cannot be written out";
    return false;
  }
  std::string bytes(serialized);
  free(serialized);
  return tdm::dirfiles::writeFileAtomicallyAt(folder.fd, kFileName, bytes, 0600, error);
}
