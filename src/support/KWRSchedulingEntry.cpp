/*
 * Keeps a script's schedule inside its option-group dictionary. nextExecution is an optional date,
 * and the table is an array of per-entry dictionaries that are decoded into
 * KWRSchedulingTableEntry values and written back whole. After a run, each entry is advanced past
 * the current time and the earliest date still ahead becomes nextExecution.
 */
#include "support/KWRSchedulingEntry.h"

std::optional<tdm::Date> KWRSchedulingEntry::nextExecution() const {
  const tdm::Value& date = values_.get("nextExecution");
  // A missing or non-date value reads as "no next run" rather than as an error.
  if (!date.isDate()) return std::nullopt;
  return date.asDate();
}

void KWRSchedulingEntry::setNextExecution(std::optional<tdm::Date> date) {
  if (date) {
    set("nextExecution", *date);
  } else {
    values_.remove("nextExecution");
  }
}

std::vector<KWRSchedulingTableEntry> KWRSchedulingEntry::schedulingTable() const {
  std::vector<KWRSchedulingTableEntry> table;
  for (const tdm::Value& line : values_.get("schedulingTable").asArray()) {
    // Lines that are not dictionaries are skipped, so a damaged table yields fewer entries instead
    // of failing.
    if (line.isDictionary()) table.emplace_back(line.asDictionary());
  }
  return table;
}

void KWRSchedulingEntry::setSchedulingTable(const std::vector<KWRSchedulingTableEntry>& table) {
  tdm::Array lines;
  for (const KWRSchedulingTableEntry& entry : table)
    lines.push_back(entry.values());
  set("schedulingTable", std::move(lines));
}

void KWRSchedulingEntry::updateNextExecutionDateAfterRunning(tdm::Date now) {
  std::vector<KWRSchedulingTableEntry> table = schedulingTable();
  std::optional<tdm::Date> next;
  for (KWRSchedulingTableEntry& entry : table) {
    entry.advancePast(now);
    // Only dates strictly after now count, so a one-time entry that already fired keeps its date
    // but is never chosen.
    if (entry.nextDate() && *entry.nextDate() > now && (!next || *entry.nextDate() < *next)) {
      next = entry.nextDate();
    }
  }
  // An empty table is not written back, so a schedule without a table gains no empty
  // schedulingTable key.
  if (!table.empty()) setSchedulingTable(table);
  setNextExecution(next);
}

const tdm::Dictionary& KWRSchedulingEntry::defaults() const {
  static const tdm::Dictionary fallbacks{
      {"schedulingEnabled", false},
      {"wakeUpIfNeeded", false},
      {"scheduleWhenUserIsNotLoggedIn", false},
      {"autoexecuteEnabled", false},
  };
  return fallbacks;
}
