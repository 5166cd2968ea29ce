/*
 * Records one run of a script: its start and end dates, the log entries added during the run and
 * the results dictionary, kept in a bundle folder inside the script's logs folder. Construction
 * picks a free bundle name, addLogEntry() and finishWithValues() fill the record, and save()
 * creates the bundle on its first call and rewrites the archived description file each time.
 * executionWithURL() and executionWithData() read a record back, the counting methods reconcile
 * the stored counters with the logged entries, and exportInFormat() renders the record as HTML or
 * plain text. A recursive mutex guards the fields, and a separate mutex keeps saves from
 * overlapping.
 */
#include "support/KWRScriptExecution.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "support/DescriptorFiles.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonMessages.h"
#include "support/Log.h"
#include "support/LogItem.h"
#include "support/Paths.h"
#include "support/PropertyList.h"
#include "support/Utf.h"

namespace {

// An item the script's owner could not read (reported, not an error).
constexpr int64_t kErrorUnreadable = 13003;
// Entries whose error has this number count as skipped items, apart from both errors and
// unreadable items.
constexpr int64_t kErrorDeviceSkipped = 13004;

// Field names of the archived record; decode() reads the same keys that encodeFields() writes.
constexpr const char* kScriptKey = "script";
constexpr const char* kStartDateKey = "startDate";
constexpr const char* kEndDateKey = "endDate";
constexpr const char* kEntriesKey = "entries";
constexpr const char* kResultsKey = "results";
constexpr const char* kBundleURLKey = "bundleURL";

// A record holds at most this much on disk; anything larger is not a record of ours.
constexpr uint64_t kMaxDescriptionSize = 512u << 20;

// Formats a date in local time with the seconds floored, so 10.9 becomes 10 and -0.5 becomes -1;
// strftime returns 0 when the text does not fit the 64-byte buffer, which yields an empty string.
std::string formatLocal(tdm::Date date, const char* format) {
  time_t t = static_cast<time_t>(std::floor(date.toUnix()));
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The readable form used for the summary and the entry times; bundle names use their own format.
std::string displayDate(tdm::Date date) {
  return formatLocal(date, "%Y-%m-%d %H:%M:%S");
}

// An entry whose error is the number given: items left out that are reported apart from the
// errors.
bool isEntryWithError(const tdm::Value& entry, int64_t number) {
  // Entries without an error dictionary, or whose error does not decode, never match.
  const tdm::Value& form = entry[KWRLogEntryErrorKey];
  if (!form.isDictionary()) return false;
  auto error = tdm::decodeObjectAs<KWRError>(form);
  return error && error->code() == number;
}

bool isUnreadableEntry(const tdm::Value& entry) {
  return isEntryWithError(entry, kErrorUnreadable);
}

bool isSkippedEntry(const tdm::Value& entry) {
  return isEntryWithError(entry, kErrorDeviceSkipped);
}

// Adds only the positive integer values of a counters dictionary: for {a: 3, b: -1, c: "x"} the
// sum is 3.
int64_t sumCounters(const tdm::Value& counters) {
  int64_t sum = 0;
  for (const auto& [key, value] : counters.asDictionary()) {
    if (value.isInteger() && value.asInt() > 0) sum += value.asInt();
  }
  return sum;
}

// The items in the order people read them: failures first, then the rest, each group in the
// order of the run.
std::vector<tdm::LogItem> itemsOf(const tdm::Array& entries, bool errorsOnly) {
  std::vector<tdm::LogItem> failed, done;
  for (const auto& entry : entries) {
    tdm::LogItem item = tdm::LogItem::fromEntry(entry);
    (item.failed() ? failed : done).push_back(std::move(item));
  }
  // With errorsOnly the items that did not fail are dropped, leaving only the failures.
  if (!errorsOnly) failed.insert(failed.end(), done.begin(), done.end());
  return failed;
}

std::string sizeText(const tdm::LogItem& item) {
  return item.size ? std::to_string(*item.size) : std::string();
}

std::string errorLine(const tdm::LogItem& item) {
  return "Error " + std::to_string(item.errorNumber) + ": " + item.errorText;
}

}  // namespace

// Replaces the five characters that are special in HTML text and attribute values and copies every
// other byte as it is, so "a<b" becomes "a&lt;b".
std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

KWRScriptExecution::KWRScriptExecution(std::shared_ptr<KWRScript> script, tdm::Date start)
    : script_(std::move(script)), startDate_(start) {
  // Only the name is chosen here; nothing is created on disk until save().
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  chooseBundleLocked();
}

void KWRScriptExecution::chooseBundleLocked() {
  // A null script takes the logs folder for an empty name; the base name is the start time in
  // local time, with dots between hour, minute and second.
  std::string folder = tdm::paths::logsFolderForScript(script_ ? script_->name() : "");
  std::string base = formatLocal(startDate_, "%Y-%m-%d %H.%M.%S");
  // Tries the base name, then "base 2", "base 3" and so on, taking the first path where lstat
  // finds nothing, so even a dangling link counts as taken; past 1000 tries the current name is
  // returned regardless, so the loop always ends.
  for (int n = 1;; n++) {
    std::string name = n == 1 ? base : base + " " + std::to_string(n);
    std::string path = folder + "/" + name + "." + kBundleExtension;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || n > 1000) {
      bundleURL_ = tdm::Url::fileURL(path, true);
      return;
    }
  }
}

std::shared_ptr<KWRScriptExecution> KWRScriptExecution::executionWithURL(const tdm::Url& url,
                                                                         std::string* reason) {
  auto fail = [reason](std::string why) -> std::shared_ptr<KWRScriptExecution> {
    if (reason != nullptr) *reason = std::move(why);
    return nullptr;
  };
  if (!url.isFileURL()) return fail("not a file URL: " + url.absoluteString());
  std::string path = url.path();
  // A path ending in the bundle extension is the bundle and its description file is read; any
  // other path is read as the file and its parent folder becomes the bundle. For "/logs/R.ext" the
  // file read is "/logs/R.ext/" followed by kDescriptionFileName.
  std::string bundle = path;
  std::string suffix = std::string(".") + kBundleExtension;
  if (path.size() >= suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    path += std::string("/") + kDescriptionFileName;
  } else {
    bundle = path.substr(0, path.find_last_of('/'));
  }
  // Never read through a link or from something that is not a plain file (a pipe would block).
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail(tdm::describeErrno("lstat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a file");
  std::string bytes;
  std::string error;
  // The size limit is the record cap above, 512 << 20 = 536870912 bytes.
  if (!tdm::readFile(path, &bytes, &error, kMaxDescriptionSize)) return fail(error);
  return executionWithData(bytes, tdm::Url::fileURL(bundle, true), reason);
}

std::shared_ptr<KWRScriptExecution> KWRScriptExecution::executionWithData(const std::string& bytes,
                                                                          const tdm::Url& bundleURL,
                                                                          std::string* reason) {
  std::string error;
  // A failed unarchive is reported as the bundle path followed by the archive's error.
  auto record = tdm::unarchiveAs<KWRScriptExecution>(bytes, &error);
  if (!record) {
    if (reason != nullptr) *reason = bundleURL.path() + ": " + error;
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(record->mutex_);
  // Where it lies now counts, not where it was written.
  record->bundleURL_ = bundleURL;
  // Marks the bundle as existing, so a later save() writes into it instead of creating a new
  // folder.
  record->bundleCreated_ = true;
  return record;
}

std::shared_ptr<KWRScript> KWRScriptExecution::script() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return script_;
}

tdm::Date KWRScriptExecution::startDate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return startDate_;
}

std::optional<tdm::Date> KWRScriptExecution::endDate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return endDate_;
}

void KWRScriptExecution::addLogEntry(tdm::Dictionary entry) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  entries_.emplace_back(std::move(entry));
}

size_t KWRScriptExecution::numberOfEntries() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return entries_.size();
}

tdm::Array KWRScriptExecution::entries() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return entries_;
}

tdm::Array KWRScriptExecution::entriesFrom(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An index at or past the end, such as the current numberOfEntries(), gives an empty array
  // rather than failing.
  if (index >= entries_.size()) return {};
  return tdm::Array(entries_.begin() + static_cast<ptrdiff_t>(index), entries_.end());
}

void KWRScriptExecution::finishWithValues(const tdm::Dictionary& results, tdm::Date end) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  results_ = results;
  // Setting the end date marks the run as finished: exportInFormat() reports any record without
  // one as still running.
  endDate_ = end;
}

tdm::Dictionary KWRScriptExecution::results() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return results_;
}

bool KWRScriptExecution::isDryRun() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Read from the results, so the flag is known only once finishWithValues() has stored them.
  return results_.get(KWRResultsDryRunKey).asBool();
}

std::shared_ptr<KWRError> KWRScriptExecution::fatalError() const {
  // Goes through results(), which takes the lock itself; a missing or non-dictionary error means
  // there was no fatal error.
  tdm::Value form = results().get(KWRErrorErrorKey);
  if (!form.isDictionary()) return nullptr;
  return tdm::decodeObjectAs<KWRError>(form);
}

int64_t KWRScriptExecution::numberOfErrors() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Takes the larger of the counters the run stored and the error entries in the log: with
  // counters summing to 3 and 5 logged errors the answer is 5. Unreadable and skipped entries are
  // counted by their own methods and left out here.
  int64_t counted = sumCounters(results_.get("errorDoneOnFile")) +
                    sumCounters(results_.get("errorDoneOnDirectories"));
  int64_t logged = 0;
  for (const auto& entry : entries_) {
    if (entry[KWRLogEntryErrorKey].isDictionary() && !isUnreadableEntry(entry) &&
        !isSkippedEntry(entry)) {
      logged++;
    }
  }
  return std::max(counted, logged);
}

int64_t KWRScriptExecution::numberOfUnreadableItems() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int64_t logged = 0;
  for (const auto& entry : entries_) {
    if (isUnreadableEntry(entry)) logged++;
  }
  // A missing "unreadableItems" counter reads as 0, which leaves the logged count.
  return std::max(results_.get("unreadableItems").asInt(0), logged);
}

int64_t KWRScriptExecution::numberOfSkippedItems() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int64_t logged = 0;
  for (const auto& entry : entries_) {
    if (isSkippedEntry(entry)) logged++;
  }
  // Same rule as numberOfUnreadableItems(), applied to the "skippedItems" counter and the skipped
  // entries.
  return std::max(results_.get("skippedItems").asInt(0), logged);
}

tdm::Url KWRScriptExecution::bundleURL() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return bundleURL_;
}

tdm::Url KWRScriptExecution::descriptionURL() const {
  // The description file inside the bundle, the file that save() writes.
  return bundleURL().appending(kDescriptionFileName);
}

bool KWRScriptExecution::save(std::string* error) {
  // One save at a time, so that an older snapshot never replaces a newer one; the record itself
  // stays open to new entries while it is written out.
  std::lock_guard<std::mutex> saving(saveMutex_);
  // As root, the folder and the file are made for root alone (0700, 0600) and read access is then
  // granted to the script's owner; other processes use 0750 and 0640.
  bool asRoot = geteuid() == 0;
  uid_t reader = 0;
  std::string bundle;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The owner comes from the script; 0 means unknown, and then no read access is granted.
    if (script_) reader = script_->uid();
    if (!bundleCreated_) {
      // The logs folder is created first, with mode 0755.
      std::string folder = bundleURL_.deletingLastPathComponent().path();
      if (!tdm::makeDirectories(folder, 0755, error)) return false;
      // Another run of the same second may have taken the name meanwhile: take the next one.
      for (int attempt = 0;; attempt++) {
        if (mkdir(bundleURL_.path().c_str(), asRoot ? 0700 : 0750) == 0) break;
        if (errno != EEXIST || attempt > 1000) {
          if (error != nullptr) *error = tdm::describeErrno("mkdir", bundleURL_.path(), errno);
          return false;
        }
        // Picks the next free name and tries again; the loop gives up on any error other than
        // EEXIST or after the 1002nd failed mkdir.
        chooseBundleLocked();
      }
      bundleCreated_ = true;
      if (asRoot && reader != 0) shareWithOwner(bundleURL_.path(), reader, true);
    }
    // Only the path is taken under the lock; encodeFields() takes the lock again for its own
    // snapshot, so entries can still be added while the file is written.
    bundle = bundleURL_.path();
  }
  std::string bytes = tdm::archive(*this);
  std::string description = bundle + "/" + kDescriptionFileName;
  // An archive that comes out empty counts as an error, and nothing is written.
  if (bytes.empty()) {
    if (error != nullptr) *error = "the record cannot be archived";
    return false;
  }
  // Written atomically, so a reader sees either the previous description or the new one, never a
  // partly written file.
  if (!tdm::writeFileAtomically(description, bytes, asRoot ? 0600 : 0640, error)) return false;
  if (asRoot && reader != 0) shareWithOwner(description, reader, false);
  return true;
}

void KWRScriptExecution::shareWithOwner(const std::string& path, uid_t owner, bool folder) {
  // The log stays root's, so that its owner can neither change it nor plant links in it; the
  // owner alone may read it (not the owner's group, which may be everyone's).
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK);
  // A path that cannot be opened this way, a link among them, is left as it is, without a log
  // line.
  int fd = open(path.c_str(), flags);
  if (fd < 0) return;
  std::string error;
  if (!tdm::dirfiles::grantReadToUser(fd, owner, folder, &error)) {
    tdm::log::log("The log {} stays readable by root only: {}", path, error);
  }
  close(fd);
}

// A copy without the log entries that shares the same script object and holds the same dates,
// results and bundle.
std::shared_ptr<KWRScriptExecution> KWRScriptExecution::summary() const {
  std::shared_ptr<KWRScriptExecution> copy(new KWRScriptExecution());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  copy->script_ = script_;
  copy->startDate_ = startDate_;
  copy->endDate_ = endDate_;
  copy->results_ = results_;
  copy->bundleURL_ = bundleURL_;
  // The copy keeps bundleCreated_, so a save of it writes into the existing bundle rather than
  // making a new folder.
  copy->bundleCreated_ = bundleCreated_;
  return copy;
}

tdm::Dictionary KWRScriptExecution::encodeFields() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tdm::Dictionary fields;
  // The script is archived whole under its own class; the end date is written only once the run
  // has finished.
  if (script_) fields.set(kScriptKey, tdm::encodeObject(*script_));
  fields.set(kStartDateKey, startDate_);
  if (endDate_) fields.set(kEndDateKey, *endDate_);
  fields.set(kEntriesKey, entries_);
  fields.set(kResultsKey, results_);
  fields.set(kBundleURLKey, bundleURL_.absoluteString());
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptExecution::decode(const tdm::Dictionary& fields) {
  auto script = tdm::decodeObjectAs<KWRScript>(fields.get(kScriptKey));
  const tdm::Value& start = fields.get(kStartDateKey);
  // A record without a decodable script or a start date is refused; entries that are not
  // dictionaries are dropped, and an unparsable bundle URL becomes empty.
  if (!script || !start.isDate()) return nullptr;
  std::shared_ptr<KWRScriptExecution> record(new KWRScriptExecution());
  record->script_ = std::move(script);
  record->startDate_ = start.asDate();
  if (fields.get(kEndDateKey).isDate()) record->endDate_ = fields.get(kEndDateKey).asDate();
  for (const auto& entry : fields.get(kEntriesKey).asArray()) {
    if (entry.isDictionary()) record->entries_.push_back(entry);
  }
  record->results_ = fields.get(kResultsKey).asDictionary();
  record->bundleURL_ =
      tdm::Url::fromString(fields.get(kBundleURLKey).asString()).value_or(tdm::Url());
  // bundleCreated_ stays false here; executionWithData() sets it and replaces the URL with the
  // record's current location.
  return record;
}

std::string KWRScriptExecution::exportInFormat(int format, bool errorsOnly) const {
  std::shared_ptr<KWRScript> script;
  tdm::Date start;
  std::optional<tdm::Date> end;
  tdm::Array entries;
  tdm::Dictionary results;
  {
    // The fields are copied under the lock once; the counters below each take the lock again,
    // which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    script = script_;
    start = startDate_;
    end = endDate_;
    entries = entries_;
    results = results_;
  }
  std::shared_ptr<KWRError> fatal = fatalError();
  int64_t errors = numberOfErrors();
  int64_t unreadable = numberOfUnreadableItems();
  int64_t skipped = numberOfSkippedItems();
  std::string name = tdm::printableName(script ? script->name() : std::string());

  // The summary lines, shared by both formats.
  std::vector<std::pair<std::string, std::string>> summary;
  if (script && !script->scriptFileURL().empty()) {
    summary.emplace_back("Script", tdm::printableName(script->scriptFileURL().path()));
  }
  summary.emplace_back("Started", displayDate(start));
  summary.emplace_back("Ended", end ? displayDate(*end) : "(still running)");
  std::string outcome;
  // The first matching case wins: still running, fatal code 5000 (shown as stopped by the user),
  // any other fatal error, dry run, errors, then unreadable items. A finished run with no fatal
  // error, no errors and 1 unreadable item reads "Finished, 1 item could not be read".
  if (!end) {
    outcome = "Running";
  } else if (fatal && fatal->code() == 5000) {
    outcome = "Stopped by the user";
  } else if (fatal) {
    outcome = "Failed: " + fatal->localizedTitle() + " (error " + std::to_string(fatal->code()) +
              "). " + fatal->localizedDescription();
    // An optional "reason" in the error's user info is appended after the description.
    std::string reason = fatal->userInfo().get("reason").asString();
    if (!reason.empty()) outcome += " " + reason;
  } else if (isDryRun()) {
    outcome = "Dry run: nothing was changed; the items below are what a run would do";
  } else if (errors > 0) {
    outcome = "Finished with errors";
  } else if (unreadable > 0) {
    outcome = "Finished, " + std::to_string(unreadable) + (unreadable == 1 ? " item" : " items") +
              " could not be read";
  } else {
    outcome = "Finished successfully";
  }
  summary.emplace_back("Result", outcome);
  summary.emplace_back("Items in error", std::to_string(errors));
  // Unreadable and skipped lines appear only when nonzero, while the error count always appears.
  if (unreadable > 0) summary.emplace_back("Items not readable", std::to_string(unreadable));
  if (skipped > 0) summary.emplace_back("Items skipped", std::to_string(skipped));
  if (results.get("numberOfActions").isInteger()) {
    summary.emplace_back("Actions", std::to_string(results.get("numberOfActions").asInt()));
  }
  std::string crashLogs = results.get("crashLogs").asString();
  std::vector<tdm::LogItem> items = itemsOf(entries, errorsOnly);
  // What a real run would have asked or refused.
  std::vector<std::string> warnings;
  // Each dry-run warning becomes its title, description and code; forms that do not decode as
  // errors are skipped.
  for (const auto& form : results.get(KWRResultsDryRunWarningsKey).asArray()) {
    auto warning = tdm::decodeObjectAs<KWRError>(form);
    if (!warning) continue;
    std::string text = warning->localizedTitle();
    std::string description = warning->localizedDescription();
    if (!description.empty()) text += ". " + description;
    warnings.push_back(text + " (" + std::to_string(warning->code()) + ")");
  }

  std::string out;
  // Any format other than KWRExportHTML produces plain text.
  if (format == KWRExportHTML) {
    // Every piece of text taken from the record is escaped; sizes are digits and go in unescaped.
    out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHTML(name) +
           "</title></head>\n<body>\n<h1>" + escapeHTML(name) +
           "</h1>\n<table class=\"summary\">\n";
    for (const auto& [label, value] : summary) {
      out += "<tr><th>" + escapeHTML(label) + "</th><td>" + escapeHTML(value) + "</td></tr>\n";
    }
    out += "</table>\n";
    if (!items.empty()) {
      out +=
          "<table class=\"entries\">\n<tr><th>Time</th><th>Code</th><th>Action</th><th>Size</th>"
          "<th>Item</th><th>Error</th></tr>\n";
      for (const auto& item : items) {
        std::string time = item.time ? displayDate(*item.time) : std::string();
        out += "<tr><td>" + escapeHTML(time) + "</td><td>" + escapeHTML(item.code) + "</td><td>" +
               escapeHTML(item.action) + "</td><td>" + sizeText(item) + "</td><td>" +
               escapeHTML(item.path) + "</td><td>" +
               (item.failed() ? escapeHTML(errorLine(item)) : std::string()) + "</td></tr>\n";
      }
      out += "</table>\n";
    }
    for (const auto& warning : warnings) {
      out += "<p class=\"warning\">" + escapeHTML(warning) + "</p>\n";
    }
    if (!crashLogs.empty())
      out += "<h2>Crash report</h2>\n<pre>" + escapeHTML(crashLogs) + "</pre>\n";
    out += "</body></html>\n";
    return out;
  }

  // The plain-text form repeats the same summary, then the warnings, then one line per item.
  out += name + "\n";
  for (const auto& [label, value] : summary) {
    out += label + ": " + value + "\n";
  }
  for (const auto& warning : warnings) {
    out += "Warning: " + warning + "\n";
  }
  if (!items.empty()) out += "\n";
  for (const auto& item : items) {
    std::string size = sizeText(item);
    // Pads the action to 17 columns (at least one space) and right-aligns the size in 12: "copied"
    // is followed by 11 spaces, and "1234" gets 8 spaces before it.
    out += item.code + " " + item.action +
           std::string(item.action.size() < 17 ? 17 - item.action.size() : 1, ' ') +
           std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + size + "  " + item.path +
           "\n";
    // A failed item gets its error on an indented line of its own.
    if (item.failed()) out += "    " + errorLine(item) + "\n";
  }
  if (!crashLogs.empty())
    out += "\nCrash report:\n" + crashLogs + (crashLogs.back() == '\n' ? "" : "\n");
  return out;
}
