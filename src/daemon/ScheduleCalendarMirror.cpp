/*
 * Turns each script's schedule table into repeating calendar events and hands them, grouped by
 * owner, to a background queue that rewrites each owner's calendar. update builds the events on
 * the caller's thread. The queued task compares each owner's events with a text fingerprint of
 * what it last wrote, and skips owners whose events are unchanged. written_ is only touched inside
 * queued tasks.
 */
#include "daemon/ScheduleCalendarMirror.h"

#include "support/KWRSchedulingEntry.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

// How long a schedule's event lasts in the calendar.
constexpr double kEventDuration = 1200.0;
// A month taken as 30 days of seconds, used to turn monthsToKeep into a cut-off date.
constexpr double kMonth = 2592000.0;

// Maps the table's recurrence units to RRULE frequencies. Any other unit gives nullptr, and that
// entry gets no event.
const char* frequencyOf(int64_t recurrency) {
  switch (recurrency) {
    case KWRSchedulingTableEntry::kMinutes:
      return "MINUTELY";
    case KWRSchedulingTableEntry::kHours:
      return "HOURLY";
    case KWRSchedulingTableEntry::kDays:
      return "DAILY";
    case KWRSchedulingTableEntry::kMonths:
      return "MONTHLY";
    case KWRSchedulingTableEntry::kYears:
      return "YEARLY";
  }
  return nullptr;
}

// Covers enabled, so turning the calendar off changes the fingerprint even with no events. It also
// covers each start date, so a schedule moving to its next date causes a rewrite.
std::string fingerprint(bool enabled, const std::vector<UserCalendar::Event>& events) {
  std::string text = enabled ? "on\n" : "off\n";
  for (const auto& e : events) {
    text += e.uid + "\t" + std::to_string(e.start.seconds) + "\t" + e.recurrence + "\t" +
            e.summary + "\n";
  }
  return text;
}

}  // namespace

ScheduleCalendarMirror::ScheduleCalendarMirror() : queue_("calendar") {}

std::vector<UserCalendar::Event> ScheduleCalendarMirror::scheduleEvents(const KWRScript& script) {
  std::vector<UserCalendar::Event> events;
  KWRSchedulingEntry options = script.schedulingOptions();
  if (!options.schedulingEnabled()) return events;
  std::string url = script.scriptFileURL().absoluteString();
  std::vector<KWRSchedulingTableEntry> table = options.schedulingTable();
  for (size_t i = 0; i < table.size(); i++) {
    const KWRSchedulingTableEntry& entry = table[i];
    const char* frequency = frequencyOf(entry.recurrency());
    // Skips entries with no positive interval, no next date or an unknown unit. The index i in the
    // uid still counts skipped entries, so each uid stays tied to its table position.
    if (entry.units() <= 0 || !entry.nextDate() || frequency == nullptr) continue;
    UserCalendar::Event event;
    event.uid = "KWZRE-" + url + "-" + std::to_string(i);
    event.kind = kKind;
    event.start = *entry.nextDate();
    event.end = tdm::Date{event.start.seconds + kEventDuration};
    event.summary = KWRReplaceApplicationNameInString("[KWApplicationName] - ") + script.name();
    event.recurrence = std::string("FREQ=") + frequency;
    // Example: every 3 hours gives FREQ=HOURLY;INTERVAL=3, while an interval of 1 leaves INTERVAL
    // out.
    if (entry.units() > 1) event.recurrence += ";INTERVAL=" + std::to_string(entry.units());
    // Days, months and years repeat at the same local time, as the schedule does.
    event.floating = entry.recurrency() >= KWRSchedulingTableEntry::kDays;
    events.push_back(std::move(event));
  }
  return events;
}

void ScheduleCalendarMirror::update(const std::vector<std::shared_ptr<KWRScript>>& scripts,
                                    const tdm::Dictionary& users, int64_t monthsToKeep,
                                    tdm::Date now) {
  struct Owner {
    bool enabled = false;
    std::vector<UserCalendar::Event> events;
  };
  std::map<uid_t, Owner> owners;
  for (const auto& script : scripts) {
    uid_t uid = script->uid();
    Owner& owner = owners[uid];
    // An owner with the setting off is still entered in owners, with no events, so the write below
    // removes their schedule events.
    owner.enabled = users.get(std::to_string(uid))["iCalIntegrationEnabled"].asBool();
    if (!owner.enabled) continue;
    for (auto& event : scheduleEvents(*script))
      owner.events.push_back(std::move(event));
  }
  // Example: 0 months becomes 6, so the cut-off is now minus 6 × 2592000 = 15552000 seconds.
  if (monthsToKeep <= 0) monthsToKeep = kDefaultMonthsToKeep;
  tdm::Date pruneBefore{now.seconds - static_cast<double>(monthsToKeep) * kMonth};
  queue_.post([this, owners = std::move(owners), pruneBefore] {
    for (const auto& [uid, owner] : owners) {
      std::string written = fingerprint(owner.enabled, owner.events);
      auto found = written_.find(uid);
      // If the events are unchanged since this process last wrote them, the file is not touched. A
      // failed write leaves written_ as it was, so the next update tries again.
      if (found != written_.end() && found->second == written) continue;
      std::string error;
      if (!UserCalendar::replaceEvents(uid, kKind, owner.events, pruneBefore, owner.enabled,
                                       &error)) {
        tdm::log::log("Exception {} occured while synchronizing with iCal", error);
        continue;
      }
      written_[uid] = written;
    }
  });
}
