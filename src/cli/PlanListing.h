// What `tidemark run --dry-run` prints: the planned items of a dry run's log, one line each in
// the order a run performs them (code, size, path; see LogItem for the codes), then the count
// and bytes to copy and to delete and what a run would have asked or refused. As JSON lines,
// one object per item and a last one with the totals.
#ifndef TIDEMARK_CLI_PLANLISTING_H_
#define TIDEMARK_CLI_PLANLISTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/LogItem.h"
#include "support/Value.h"

class KWRScriptExecution;

namespace tdm {

class PlanListing {
 public:
  struct Totals {
    int64_t copies = 0;
    uint64_t bytesToCopy = 0;
    int64_t deletions = 0;
    uint64_t bytesToDelete = 0;
    int64_t others = 0;
  };

  explicit PlanListing(const KWRScriptExecution& record);

  const std::vector<LogItem>& items() const { return items_; }
  const Totals& totals() const { return totals_; }
  // What a run would have asked or refused, one text each.
  const std::vector<std::string>& warnings() const { return warnings_; }

  std::string text() const;
  std::string jsonLines() const;

  // One item's line: code, size (blank when none), path; an error on a line of its own.
  static std::string line(const LogItem& item);
  // "4096 bytes (4.0 KiB)".
  static std::string bytesText(uint64_t bytes);

 private:
  std::vector<LogItem> items_;
  Totals totals_;
  std::vector<std::string> warnings_;
  std::vector<Value> warningForms_;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_PLANLISTING_H_
