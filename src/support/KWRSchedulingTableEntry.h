// One line of a script's schedule: the next date it fires (nextDate) and how it repeats. It
// repeats every `units` steps of `recurrency` (0 minutes, 1 hours, 2 days, 3 months, 4 years);
// units 0 means it fires once.
#ifndef TIDEMARK_SUPPORT_KWRSCHEDULINGTABLEENTRY_H_
#define TIDEMARK_SUPPORT_KWRSCHEDULINGTABLEENTRY_H_

#include <cstdint>
#include <optional>

#include "support/Value.h"

class KWRSchedulingTableEntry {
 public:
  static constexpr int64_t kMinutes = 0;
  static constexpr int64_t kHours = 1;
  static constexpr int64_t kDays = 2;
  static constexpr int64_t kMonths = 3;
  static constexpr int64_t kYears = 4;
  static constexpr int64_t kMaxUnits = 100000;

  KWRSchedulingTableEntry() = default;
  KWRSchedulingTableEntry(int64_t units, int64_t recurrency, std::optional<tdm::Date> nextDate);
  explicit KWRSchedulingTableEntry(const tdm::Dictionary& values);

  int64_t units() const { return units_; }
  int64_t recurrency() const { return recurrency_; }
  const std::optional<tdm::Date>& nextDate() const { return nextDate_; }
  void setNextDate(std::optional<tdm::Date> date) { nextDate_ = date; }

  // Whether the entry fires again after it has fired once.
  bool repeats() const;
  // Moves nextDate past `now` by whole steps, in local calendar time for days, months and
  // years (a 9:00 run stays at 9:00 across a change of daylight-saving time). An entry that
  // does not repeat keeps its date.
  void advancePast(tdm::Date now);

  tdm::Dictionary values() const;
  bool operator==(const KWRSchedulingTableEntry& other) const = default;

 private:
  int64_t units_ = 0;
  int64_t recurrency_ = kDays;
  std::optional<tdm::Date> nextDate_;
};

#endif  // TIDEMARK_SUPPORT_KWRSCHEDULINGTABLEENTRY_H_
