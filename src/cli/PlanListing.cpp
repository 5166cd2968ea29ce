/*
 * Builds the dry-run report from a script execution record. The constructor walks the record's
 * entries once, turning each into a LogItem and counting it as a copy, a deletion or another
 * change, with byte sums for the first two. It also collects the results' dry-run warnings, both
 * as text and as number/text dictionaries. text() and jsonLines() only read that state, so either
 * can be called any number of times. line() and bytesText() are static; PlanReview also uses
 * line().
 */
#include "cli/PlanListing.h"

#include <cstdio>

#include "cli/JsonWriter.h"
#include "support/Archive.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/KWRScriptExecution.h"

namespace tdm {

namespace {

// Right-aligns text in a field of width characters, never cutting it: "4096" in 12 gives eight
// spaces then "4096", while a 15-character text is returned unchanged.
std::string padLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

PlanListing::PlanListing(const KWRScriptExecution& record) {
  for (const Value& entry : record.entries()) {
    LogItem item = LogItem::fromEntry(entry);
    if (item.isDeletion()) {
      totals_.deletions++;
      // An item without a size still counts as a deletion but adds 0 bytes; the same holds for
      // copies below.
      totals_.bytesToDelete += item.size.value_or(0);
    } else if (item.isCopy()) {
      totals_.copies++;
      totals_.bytesToCopy += item.size.value_or(0);
    } else {
      totals_.others++;
    }
    items_.push_back(std::move(item));
  }
  for (const Value& form : record.results().get(KWRResultsDryRunWarningsKey).asArray()) {
    auto warning = decodeObjectAs<KWRError>(form);
    // Forms that do not decode as KWRError are skipped, so warnings_ and warningForms_ always grow
    // together and stay the same length.
    if (!warning) continue;
    std::string text = warning->localizedTitle();
    std::string description = warning->localizedDescription();
    // With title "T", description "D" and code 5 the stored text is "T. D (5)"; an empty
    // description gives "T (5)".
    if (!description.empty()) text += ". " + description;
    warnings_.push_back(text + " (" + std::to_string(warning->code()) + ")");
    warningForms_.push_back(
        Value(Dictionary{{"number", warning->code()}, {"text", warnings_.back()}}));
  }
}

std::string PlanListing::bytesText(uint64_t bytes) {
  // The exact count always comes first. The rounded form is added only from 1024 up: 1536 gives
  // "1536 bytes (1.5 KiB)".
  std::string text = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes < 1024) return text;
  static const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // unit < 4 stops at PiB, so a larger value stays in PiB and shows a number above 1024.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    unit++;
  }
  char buffer[32];
  snprintf(buffer, sizeof buffer, " (%.1f %s)", value, kUnits[unit]);
  return text + buffer;
}

std::string PlanListing::line(const LogItem& item) {
  // Only copies and deletions show a size. Other items leave the 12-wide column blank, so their
  // paths line up with the rest.
  bool sized = item.size && (item.isCopy() || item.isDeletion());
  std::string out =
      item.code + "  " + padLeft(sized ? std::to_string(*item.size) : "", 12) + "  " + item.path;
  out += "\n";
  if (item.failed()) {
    out += "     error " + std::to_string(item.errorNumber) + ": " + item.errorText + "\n";
  }
  return out;
}

std::string PlanListing::text() const {
  std::string out;
  for (const LogItem& item : items_)
    out += line(item);
  // The totals line is still printed for an empty plan, with zero counts and "0 bytes".
  if (items_.empty()) out += "Nothing to change.\n";
  out += "To copy: " + std::to_string(totals_.copies) +
         (totals_.copies == 1 ? " item, " : " items, ") + bytesText(totals_.bytesToCopy) +
         ". To delete: " + std::to_string(totals_.deletions) +
         (totals_.deletions == 1 ? " item, " : " items, ") + bytesText(totals_.bytesToDelete) + ".";
  if (totals_.others > 0) out += " Other changes: " + std::to_string(totals_.others) + ".";
  out += "\n";
  for (const std::string& warning : warnings_)
    out += "A run would stop here to ask or refuse: " + warning + "\n";
  out += "Dry run: nothing was changed.\n";
  return out;
}

std::string PlanListing::jsonLines() const {
  std::string out;
  for (const LogItem& item : items_)
    out += JsonWriter::toJson(Value(item.toDictionary())) + "\n";
  // The byte sums are cast to int64_t for the dictionary, so a sum at or above 2^63 would not keep
  // its value.
  Dictionary totals{{"dryRun", true},
                    {"copy", Dictionary{{"items", totals_.copies},
                                        {"bytes", static_cast<int64_t>(totals_.bytesToCopy)}}},
                    {"delete", Dictionary{{"items", totals_.deletions},
                                          {"bytes", static_cast<int64_t>(totals_.bytesToDelete)}}},
                    {"other", totals_.others},
                    {"warnings", Array(warningForms_.begin(), warningForms_.end())}};
  out += JsonWriter::toJson(Value(Dictionary{{"totals", std::move(totals)}})) + "\n";
  return out;
}

}  // namespace tdm
