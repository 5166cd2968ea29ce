// A script's schedule (schedulingOptions): whether it is on, the next run (nextExecution, the
// earliest date of the table), whether to wake the computer or run while the owner is logged
// out, the table of repeating dates, and the volume whose mounting starts the script.
#ifndef TIDEMARK_SUPPORT_KWRSCHEDULINGENTRY_H_
#define TIDEMARK_SUPPORT_KWRSCHEDULINGENTRY_H_

#include <memory>
#include <optional>
#include <vector>

#include "support/KWRFileSystemObject.h"
#include "support/KWRSchedulingTableEntry.h"
#include "support/ScriptOptionsGroup.h"

class KWRSchedulingEntry : public tdm::ScriptOptionsGroup {
 public:
  KWRSchedulingEntry() = default;
  explicit KWRSchedulingEntry(tdm::Dictionary values) : ScriptOptionsGroup(std::move(values)) {}

  bool schedulingEnabled() const { return boolValue("schedulingEnabled"); }
  void setSchedulingEnabled(bool on) { set("schedulingEnabled", on); }
  // Null when the schedule has no further run.
  std::optional<tdm::Date> nextExecution() const;
  void setNextExecution(std::optional<tdm::Date> date);
  bool wakeUpIfNeeded() const { return boolValue("wakeUpIfNeeded"); }
  void setWakeUpIfNeeded(bool on) { set("wakeUpIfNeeded", on); }
  bool scheduleWhenUserIsNotLoggedIn() const { return boolValue("scheduleWhenUserIsNotLoggedIn"); }
  void setScheduleWhenUserIsNotLoggedIn(bool on) { set("scheduleWhenUserIsNotLoggedIn", on); }

  std::vector<KWRSchedulingTableEntry> schedulingTable() const;
  void setSchedulingTable(const std::vector<KWRSchedulingTableEntry>& table);

  // Start the script when scheduledFileSystemObject (a volume) is mounted.
  bool autoexecuteEnabled() const { return boolValue("autoexecuteEnabled"); }
  void setAutoexecuteEnabled(bool on) { set("autoexecuteEnabled", on); }
  std::shared_ptr<KWRFileSystemObject> scheduledFileSystemObject() const {
    return descriptorValue("scheduledFileSystemObject");
  }
  void setScheduledFileSystemObject(const std::shared_ptr<KWRFileSystemObject>& volume) {
    setDescriptor("scheduledFileSystemObject", volume);
  }

  // After a run (or a skipped one): moves every repeating entry past `now` and makes
  // nextExecution the earliest date still ahead. Entries that fire once and lie in the past
  // are spent; when nothing is ahead, nextExecution is removed so that the script does not
  // run again.
  void updateNextExecutionDateAfterRunning(tdm::Date now = tdm::Date::now());

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWRSCHEDULINGENTRY_H_
