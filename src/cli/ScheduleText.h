// A schedule as people write it on the command line, turned into a line of a script's
// schedule (KWRSchedulingTableEntry) whose first date is the next one after `now`:
//   "daily HH:MM"           every day at that local time
//   "weekly DAY HH:MM"      every week (DAY: mon, tue, ... or the full English name)
//   "monthly D HH:MM"       every month on day D (1-28)
//   "every N hours"         every N hours (1-8760) from now ("every 6h" too)
#ifndef TIDEMARK_CLI_SCHEDULETEXT_H_
#define TIDEMARK_CLI_SCHEDULETEXT_H_

#include <optional>
#include <string>

#include "support/KWRSchedulingTableEntry.h"
#include "support/Value.h"

namespace tdm {

class ScheduleText {
 public:
  // The entry, or nullopt and a one-line reason.
  static std::optional<KWRSchedulingTableEntry> parse(const std::string& text, Date now,
                                                      std::string* problem);
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_SCHEDULETEXT_H_
