// The execution record of one engine run: the script, when the run started and ended, one entry
// per logged action, the run's results (statistics, and the error of a failed run) and where the
// record is stored.
//
// A record is stored as a bundle folder ("<start date>.kwzlogs") inside the logs folder of its
// script, holding the file "Description", an archive of the record. All runs of one script lie
// side by side in that folder; a script's lastExecutionURL points at the Description file of its
// latest run.
//
// Entries are dictionaries as message 4115 carries them (KWRDaemonMessages.h): "kind",
// "sourceURL", "destURL", "error" (an archived error), "date".
//
// Thread-safe: every operation may be called from several threads at once.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTEXECUTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTEXECUTION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/Archive.h"
#include "support/KWRError.h"
#include "support/KWRScript.h"
#include "support/Url.h"
#include "support/Value.h"

// The text with the characters HTML gives a meaning escaped, for the log's HTML export and
// what is added to it.
std::string escapeHTML(std::string_view text);

class KWRScriptExecution : public tdm::Archivable {
 public:
  static constexpr const char* kBundleExtension = "kwzlogs";
  static constexpr const char* kDescriptionFileName = "Description";
  enum ExportFormat : int { KWRExportHTML = 0, KWRExportPlainText = 1 };

  // A record of a run of script starting now, to be stored in the script's logs folder
  // (tdm::paths::logsFolderForScript). Nothing is written before save().
  explicit KWRScriptExecution(std::shared_ptr<KWRScript> script,
                              tdm::Date start = tdm::Date::now());
  KWRScriptExecution(const KWRScriptExecution&) = delete;
  KWRScriptExecution& operator=(const KWRScriptExecution&) = delete;

  // Reads a stored record from its Description file (or its bundle folder). Null, with a reason,
  // when it cannot be read.
  static std::shared_ptr<KWRScriptExecution> executionWithURL(const tdm::Url& url,
                                                              std::string* reason = nullptr);

  std::shared_ptr<KWRScript> script() const;
  tdm::Date startDate() const;
  std::optional<tdm::Date> endDate() const;
  bool isFinished() const { return endDate().has_value(); }

  void addLogEntry(tdm::Dictionary entry);
  size_t numberOfEntries() const;
  tdm::Array entries() const;
  // The entries from index on (empty past the end).
  tdm::Array entriesFrom(size_t index) const;

  // Ends the record with the run's results: the statistics dictionary, "Error" (an archived
  // error) for a failed run, "crashLogs" for a crashed engine.
  void finishWithValues(const tdm::Dictionary& results, tdm::Date end = tdm::Date::now());
  tdm::Dictionary results() const;
  // The error that ended the run, or null.
  std::shared_ptr<KWRError> fatalError() const;
  // Items that failed: the failure counters of the results, or the entries carrying an error
  // when that is more.
  int64_t numberOfErrors() const;
  // Items left out because the script's owner may not read them: not errors, but the run did
  // not copy everything (the "unreadableItems" result, or the entries reporting them).
  int64_t numberOfUnreadableItems() const;
  // Items a run by a user cannot make (device nodes): reported, neither errors nor a reason
  // for the run to fail (the "skippedItems" result, or the entries reporting them).
  int64_t numberOfSkippedItems() const;

  // The bundle folder and its Description file.
  tdm::Url bundleURL() const;
  tdm::Url descriptionURL() const;

  // Writes the Description file (creating the bundle folder and its parents). When the process
  // runs as root, the bundle and the file stay root's and the script's owner alone is given
  // read access (an access control list), so that the owner can read the logs of their runs
  // and nobody else can. Saves of one record happen one at a time; entries may be added
  // meanwhile.
  bool save(std::string* error = nullptr);
  // Reads a record from the bytes of its Description file, stored in the bundle at bundleURL.
  static std::shared_ptr<KWRScriptExecution> executionWithData(const std::string& bytes,
                                                               const tdm::Url& bundleURL,
                                                               std::string* reason = nullptr);

  // The record as people read it: KWRExportHTML gives an HTML document (every value escaped),
  // KWRExportPlainText plain text. Every item with its code, action, size and path (LogItem),
  // the failed ones first with their error's number and text; errorsOnly leaves the others out.
  std::string exportInFormat(int format, bool errorsOnly = false) const;
  // The run was a dry run: its items are what a run would have done.
  bool isDryRun() const;

  // The same record without its entries: what travels inside queued errors, which must stay
  // small (the full record is at bundleURL).
  std::shared_ptr<KWRScriptExecution> summary() const;

  std::string archiveClassName() const override { return "KWRScriptExecution"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  KWRScriptExecution() = default;
  // Picks a bundle name that is not taken yet; the lock is held.
  void chooseBundleLocked();
  static void shareWithOwner(const std::string& path, uid_t owner, bool folder);

  std::mutex saveMutex_;
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<KWRScript> script_;
  tdm::Date startDate_;
  std::optional<tdm::Date> endDate_;
  tdm::Array entries_;
  tdm::Dictionary results_;
  tdm::Url bundleURL_;
  bool bundleCreated_ = false;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTEXECUTION_H_
