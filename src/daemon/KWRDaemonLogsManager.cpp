/*
 * Holds the execution record of the run in progress and finishes it when the run ends. The
 * engine's start, entry, stop and save messages are registered in initManager and accepted only
 * from privileged peers or the engine process. Entries carry indexes, so resent ones are dropped
 * and ones after a gap wait. Saves of current_ run on a background writer whose completion raises
 * savedEntries_ under savedMutex_ for the engine's reply. A stop hands the record to a new thread
 * running endOfRun; waitForEndOfRunWork drains the writer and joins those threads.
 */
#include "daemon/KWRDaemonLogsManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "daemon/KWRAlertManager.h"
#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "daemon/KWRRunReport.h"
#include "daemon/UserCalendar.h"
#include "mail/MailDigests.h"
#include "mail/NVMailSender.h"
#include "platform/ComputerName.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/DescriptorFiles.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"

using tdm::Dictionary;
using tdm::Value;

namespace {

// Flags for the notifications sent to every user's processes, without waiting.
constexpr unsigned kToEveryone = tdm::DistributedNotification::kDeliverImmediately |
                                 tdm::DistributedNotification::kPostToAllUsers;

// An entry as the engine sends it; anything else is refused before it reaches a record.
bool isWellFormedEntry(const Value& entry) {
  // Only the kind is required, and it must be an integer; source and destination must be strings,
  // the error a dictionary and the date a date only when present. A kind given as the string "3"
  // is refused.
  if (!entry.isDictionary() || !entry[KWRLogEntryKindKey].isInteger()) return false;
  for (const char* key : {KWRLogEntrySourceURLKey, KWRLogEntryDestinationURLKey}) {
    if (entry.has(key) && !entry[key].isString()) return false;
  }
  if (entry.has(KWRLogEntryErrorKey) && !entry[KWRLogEntryErrorKey].isDictionary()) return false;
  if (entry.has(KWRLogEntryDateKey) && !entry[KWRLogEntryDateKey].isDate()) return false;
  return true;
}

// Returns the name only when something precedes the ".<bundle extension>" suffix; the bare suffix
// or any other name gives an empty string, which callers read as "not a log bundle".
std::string bundleName(const std::string& name) {
  std::string suffix = std::string(".") + KWRScriptExecution::kBundleExtension;
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name;
  }
  return {};
}

}  // namespace

// writer_ is already reset when waitForEndOfRunWork runs, so there only the end-of-run threads are
// joined.
KWRDaemonLogsManager::~KWRDaemonLogsManager() {
  if (periodicallySaveTimer_) periodicallySaveTimer_->invalidate();
  writer_.reset();
  waitForEndOfRunWork();
}

bool KWRDaemonLogsManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  // The writer exists before any observer is set, so a save caused by a message always finds it.
  // Without a message port the manager still starts but gets no engine messages.
  writer_ = std::make_unique<BackgroundQueue>("Execution log writer");
  auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  if (port == nullptr) return true;
  port->setObserver(KWRDaemonMessageStartScript, [this](const Value& argument) {
    if (!senderMayReport()) return Value();
    auto script = tdm::decodeObjectAs<KWRScript>(argument);
    if (!script) {
      tdm::log::log("startScript: the argument is not a script; ignored");
      return Value();
    }
    // The engine gets back the record just started, encoded.
    return tdm::encodeObject(*startScript(std::move(script)));
  });
  port->setObserver(KWRDaemonMessageAddLogEntry, [this](const Value& argument) {
    if (!senderMayReport()) return Value();
    if (!isWellFormedEntry(argument)) {
      tdm::log::log("addLogEntry: the argument is not a log entry; ignored");
      return Value();
    }
    return addLogEntry(argument.asDictionary());
  });
  port->setObserver(KWRDaemonMessageStopScriptWithResults, [this](const Value& argument) {
    if (!senderMayReport()) return Value();
    if (!argument.isDictionary()) {
      tdm::log::log("stopScriptWithResults: the argument is not a dictionary; ignored");
      return Value();
    }
    // false tells the engine that this daemon has no record of its run (it starts it again).
    return Value(stopScriptWithResults(argument.asDictionary()));
  });
  port->setObserver(KWRDaemonMessageSaveCurrentScriptExecution, [this](const Value&) {
    if (senderMayReport()) saveCurrentScriptExecution();
    return Value();
  });
  return true;
}

// Any other sender is refused and logged with its pid and uid.
bool KWRDaemonLogsManager::senderMayReport() const {
  auto* port = KWRDaemonManager::existingInstance<KWRDaemonMessagePortManager>();
  if (port == nullptr) return false;
  if (port->currentPeerIsPrivileged()) return true;
  const tdm::PeerCredentials& peer = port->currentPeer();
  if (KWRDaemonScriptEngine::isEngineProcess(peer.pid)) return true;
  tdm::log::log("Log report from pid {} (uid {}), which is not the running engine; ignored",
                static_cast<long>(peer.pid), static_cast<long>(peer.uid));
  return false;
}

// When the stored document cannot be read, the sender's copy is kept. A record already in progress
// is replaced without being finished.
std::shared_ptr<KWRScriptExecution> KWRDaemonLogsManager::startScript(
    std::shared_ptr<KWRScript> script) {
  // The document on disk says who owns the script, not the sender's copy.
  if (!script->scriptFileURL().empty()) {
    if (auto stored = KWRScript::scriptWithURL(script->scriptFileURL())) script = std::move(stored);
  }
  adoptRecord(std::make_shared<KWRScriptExecution>(std::move(script)));
  // Stored at once, so that a daemon taking the run over after this one finds it.
  saveCurrentScriptExecution();
  return current_;
}

void KWRDaemonLogsManager::adoptRecord(std::shared_ptr<KWRScriptExecution> record) {
  current_ = std::move(record);
  // Counting starts from the entries the record already holds, so a record read back from disk
  // continues its numbering.
  expectedEntry_ = static_cast<int64_t>(current_->numberOfEntries());
  {
    std::lock_guard<std::mutex> lock(savedMutex_);
    // savedRecord_ marks which record's saves may raise savedEntries_; saves of an earlier record
    // finishing later are then ignored.
    savedRecord_ = current_.get();
    savedEntries_ = expectedEntry_;
  }
  startedRecords_++;
  // The repeating save timer is created only when none is running, so a second record reuses it.
  if (!periodicallySaveTimer_ || !periodicallySaveTimer_->isValid()) {
    periodicallySaveTimer_ = tdm::RunLoop::main().addTimer(
        kSaveInterval, kSaveInterval, [this](tdm::Timer&) { saveCurrentScriptExecution(); });
  }
  if (onRecordStarted_) onRecordStarted_(*current_);
}

Value KWRDaemonLogsManager::addLogEntry(Dictionary entry) {
  // Without a record in progress the reply is false.
  if (!current_) return Value(false);
  const Value& index = entry.get(KWRLogEntryIndexKey);
  if (index.isInteger()) {
    int64_t place = index.asInt();
    bool resume = entry.get(KWRLogEntryResumeKey).asBool();
    // Only the entry expected next is taken: one sent again is already here, and one after a
    // gap waits until the engine has sent what this daemon lost.
    if (place >= 0 && (place == expectedEntry_ || (resume && place > expectedEntry_))) {
      expectedEntry_ = place + 1;
      entry.remove(KWRLogEntryIndexKey);
      entry.remove(KWRLogEntryResumeKey);
      takeEntry(std::move(entry));
    }
  } else {
    // An entry without an index is always taken and advances the count.
    expectedEntry_++;
    takeEntry(std::move(entry));
  }
  std::lock_guard<std::mutex> lock(savedMutex_);
  // The reply carries both the next index expected and how many entries are known to be saved.
  return Value(
      Dictionary{{KWRLogReplyEntriesKey, expectedEntry_}, {KWRLogReplySavedKey, savedEntries_}});
}

void KWRDaemonLogsManager::takeEntry(Dictionary entry) {
  // When the count reaches kMaxEntriesPerRecord, one marker of kind -1 with the date is added; the
  // count then exceeds the limit and every later entry returns here silently. expectedEntry_ still
  // advances for entries dropped this way.
  if (current_->numberOfEntries() >= kMaxEntriesPerRecord) {
    if (current_->numberOfEntries() == kMaxEntriesPerRecord) {
      tdm::log::log("The log of {} holds {} entries: later ones are not kept",
                    current_->bundleURL().path(), kMaxEntriesPerRecord);
      current_->addLogEntry(
          Dictionary{{KWRLogEntryKindKey, int64_t{-1}}, {KWRLogEntryDateKey, tdm::Date::now()}});
    }
    return;
  }
  current_->addLogEntry(std::move(entry));
}

void KWRDaemonLogsManager::saveCurrentScriptExecution() {
  if (!current_) return;
  // Written on the writer's thread: a long record costs in proportion to its entries.
  std::shared_ptr<KWRScriptExecution> record = current_;
  int64_t entries = expectedEntry_;
  writer_->post([this, record, entries] {
    std::string error;
    if (!record->save(&error)) {
      tdm::log::log("Exception while saving current Execution: {}", error);
      return;
    }
    std::lock_guard<std::mutex> lock(savedMutex_);
    // std::max means savedEntries_ never goes down, whatever order saves finish in.
    if (savedRecord_ == record.get()) savedEntries_ = std::max(savedEntries_, entries);
  });
}

tdm::Array KWRDaemonLogsManager::scriptEntriesForCurrentScriptExecutionStartingFromIndex(
    size_t index) const {
  // Empty when no run is in progress.
  return current_ ? current_->entriesFrom(index) : tdm::Array();
}

// Without a record it returns false. The save timer stops, the script's settings are read on this
// thread, and current_ is cleared, so later entry messages get false. sSendingEmail rises before
// the thread starts and falls when endOfRun returns; the thread is kept in threads_ under
// threadsMutex_ until waitForEndOfRunWork joins it.
bool KWRDaemonLogsManager::stopScriptWithResults(const Dictionary& results) {
  if (!current_) return false;
  if (periodicallySaveTimer_) {
    periodicallySaveTimer_->invalidate();
    periodicallySaveTimer_.reset();
  }
  Dictionary settings;
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    if (auto script = current_->script()) settings = preferences->preferencesForScript(*script);
  }
  std::shared_ptr<KWRScriptExecution> record = std::move(current_);
  current_.reset();
  sSendingEmail++;
  std::lock_guard<std::mutex> lock(threadsMutex_);
  threads_.emplace_back([record, settings, results] {
    endOfRun(record, settings, results);
    sSendingEmail--;
  });
  return true;
}

void KWRDaemonLogsManager::endRunOfScript(std::shared_ptr<KWRScript> script,
                                          const Dictionary& results) {
  // When no record is in progress one is started from the script, which also saves it and calls
  // onRecordStarted_; with neither, the stop returns false and nothing happens.
  if (!current_ && script) startScript(std::move(script));
  stopScriptWithResults(results);
}

void KWRDaemonLogsManager::waitForEndOfRunWork() {
  // The writer is drained first, then the threads are taken out under the lock and joined outside
  // it; threads added meanwhile wait for the next call.
  if (writer_) writer_->waitUntilIdle();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void KWRDaemonLogsManager::endOfRun(std::shared_ptr<KWRScriptExecution> record,
                                    Dictionary userSettings, Dictionary results) {
  // Runs on its own thread. Every std::exception is caught and logged so none leaves the thread,
  // but a throw at one step skips all the steps after it.
  try {
    // Point the script at its newest log.
    std::shared_ptr<KWRScript> script = record->script();
    // The owner is the stored document's uid when it can be read, else the record's script's uid,
    // else 0.
    uid_t owner = script ? script->uid() : 0;
    if (script && !script->scriptFileURL().empty()) {
      if (auto stored = KWRScript::scriptWithURL(script->scriptFileURL())) {
        owner = stored->uid();
        stored->setLastExecutionURL(record->descriptionURL());
        std::string error;
        if (!stored->synchronize(&error)) {
          tdm::log::log("Cannot record the last run in {}: {}", stored->scriptFileURL().path(),
                        error);
        }
      }
    }
    // Finished and saved after the script document points at this log.
    record->finishWithValues(results);
    std::string error;
    if (!record->save(&error)) tdm::log::log("Exception while saving current Execution: {}", error);
    tdm::DistributedNotificationCenter::post(
        KWRAskReloadScriptsLogAfterScriptFinishedNotificationName, {}, {}, kToEveryone);

    // Tell the owner about a failed run; a stop by the user needs no telling. The command line
    // that stands in for the interface reports its own runs, so no interface is ever running
    // here to show them instead.
    if (!userSettings.get("disableBackgroundScriptsErrorReporting").asBool()) {
      auto fatal = record->fatalError();
      std::shared_ptr<KWRError> notice;
      Dictionary info{{"Execution", tdm::encodeObject(*record->summary())}};
      // A fatal error with code 5000 brings no notice; any other fatal error gives kScriptFailed,
      // and no fatal error with at least one error gives kScriptFinishedWithErrors. The queueing
      // is sent to the main run loop.
      if (fatal && fatal->code() != 5000) {
        notice = KWRError::errorWithNumber(KWRErrors::kScriptFailed, info);
      } else if (!fatal && record->numberOfErrors() != 0) {
        notice = KWRError::errorWithNumber(KWRErrors::kScriptFinishedWithErrors, info);
      }
      if (notice) {
        tdm::RunLoop::main().perform(
            [notice, owner] { KWRAlertManager::queueError(*notice, owner); });
      }
    }

    const Value& remove = userSettings.get("removeOlderLogs");
    // A missing "removeOlderLogs" counts as on; the reload notification is sent only when a log
    // was really deleted.
    if (remove.isNull() || remove.asBool()) {
      int64_t keep = userSettings.get("numberOfLogsToKeep").asInt(kDefaultNumberOfLogsToKeep);
      if (pruneLogs(*record, keep)) {
        tdm::DistributedNotificationCenter::post(KWRAskReloadScriptsLogNotificationName, {}, {},
                                                 kToEveryone);
      }
    }
    // The calendar shows runs that happened; a dry run only planned one.
    if (userSettings.get("iCalIntegrationEnabled").asBool() && !record->isDryRun()) {
      addRunEvent(*record, owner);
    }
    if (KWRRunReport::isMailWanted(*record, userSettings)) mailReport(*record, userSettings);
  } catch (const std::exception& e) {
    tdm::log::log("Exception while performing after script operations: {}", e.what());
  }
}

// The event gets a fresh random uid; when the record has no end date the event ends at its start,
// and the description holds at most kMaxCalendarEntries entries.
void KWRDaemonLogsManager::addRunEvent(const KWRScriptExecution& record, uid_t owner) {
  UserCalendar::Event event;
  event.uid = tdm::mail::randomHex(16) + "@run.tidemark";
  event.kind = "run";
  event.start = record.startDate();
  event.end = record.endDate().value_or(record.startDate());
  event.summary = KWRRunReport::eventTitle(record);
  event.description = KWRRunReport::briefExport(record, KWRScriptExecution::KWRExportPlainText,
                                                KWRRunReport::kMaxCalendarEntries);
  std::string error;
  if (!UserCalendar::addEvent(owner, event, &error)) {
    tdm::log::log("Cannot add the run to the calendar of user {}: {}", static_cast<long>(owner),
                  error);
  }
}

void KWRDaemonLogsManager::mailReport(const KWRScriptExecution& record,
                                      const Dictionary& userSettings) {
  Dictionary settings = KWRRunReport::mailSettings(record, userSettings, tdm::computerName());
  std::string detail;
  int result = NVMailSender::sendMailWithAttributes(settings, &detail);
  // A nonzero result is only logged; the mail is not retried.
  if (result != 0) {
    tdm::log::log("Cannot send log email (result {}: {} {})", result,
                  NVMailSender::resultText(result), detail);
  }
}

std::shared_ptr<KWRScriptExecution> KWRDaemonLogsManager::readStoredRecord(
    const std::string& descriptionPath) {
  // The record's folder is the part before the last slash: for "/logs/run.ext/Info" the folder is
  // "/logs/run.ext" and the file "Info". A path with no slash, an unopenable folder or an
  // unreadable file gives null.
  size_t slash = descriptionPath.find_last_of('/');
  if (slash == std::string::npos) return nullptr;
  std::string bundlePath = descriptionPath.substr(0, slash);
  int bundle = tdm::dirfiles::openFolder(bundlePath);
  if (bundle < 0) return nullptr;
  std::string bytes;
  // The read goes through the folder's descriptor and is capped at kMaxStoredRecordSize; the
  // descriptor is closed before the bytes are parsed.
  bool read = tdm::dirfiles::readFileAt(bundle, descriptionPath.substr(slash + 1), &bytes,
                                        kMaxStoredRecordSize);
  close(bundle);
  if (!read) return nullptr;
  return KWRScriptExecution::executionWithData(bytes, tdm::Url::fileURL(bundlePath, true));
}

bool KWRDaemonLogsManager::pruneLogs(const KWRScriptExecution& record, int64_t keep) {
  // The log just written is the one the script points at: it always stays.
  keep = std::max<int64_t>(keep, 1);
  std::string folderPath = record.bundleURL().deletingLastPathComponent().path();
  std::string own = record.bundleURL().lastPathComponent();
  auto script = record.script();
  if (!script) return false;

  // Everything below goes through the folder's descriptor and never follows a link: whatever
  // lies in the store, root reads and deletes only what is really there.
  std::string error;
  int folder = tdm::dirfiles::openFolder(folderPath, &error);
  if (folder < 0) return false;
  struct FolderCloser {
    int fd;
    ~FolderCloser() { close(fd); }
  } closer{folder};
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate; folder stays open for openFolderAt and removeTreeAt, and the closer closes it.
  int listing = dup(folder);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  struct Found {
    std::string name;
    tdm::Date start;
  };
  std::vector<Found> logs;
  bool ownFound = false;
  // Bundles that cannot be opened or read, or whose record belongs to another script, are skipped
  // and so never deleted; this record's own bundle uses its start date without being read.
  while (struct dirent* entry = readdir(dir)) {
    std::string name = bundleName(entry->d_name);
    if (name.empty()) continue;
    if (name == own) {
      ownFound = true;
      logs.push_back({name, record.startDate()});
      continue;
    }
    int bundle = tdm::dirfiles::openFolderAt(folder, name);
    if (bundle < 0) continue;
    std::string bytes;
    bool read = tdm::dirfiles::readFileAt(bundle, KWRScriptExecution::kDescriptionFileName, &bytes,
                                          kMaxStoredRecordSize);
    close(bundle);
    if (!read) continue;
    auto other = KWRScriptExecution::executionWithData(
        bytes, tdm::Url::fileURL(folderPath + "/" + name, true));
    if (!other || !other->script() || !other->script()->isEqualTo(*script)) continue;
    logs.push_back({name, other->startDate()});
  }
  closedir(dir);
  // This record is counted even when the listing did not show it.
  if (!ownFound) logs.push_back({own, record.startDate()});
  // Example: keep 3 with 5 logs gives an excess of 2; oldest first after the sort, and equal start
  // dates keep listing order. This record is skipped without using a slot, and a failed deletion
  // still uses one.
  if (static_cast<int64_t>(logs.size()) <= keep) return false;
  std::stable_sort(logs.begin(), logs.end(),
                   [](const Found& a, const Found& b) { return a.start < b.start; });
  bool deleted = false;
  size_t excess = logs.size() - static_cast<size_t>(keep);
  for (size_t i = 0, removed = 0; i < logs.size() && removed < excess; i++) {
    if (logs[i].name == own) continue;
    if (!tdm::dirfiles::removeTreeAt(folder, logs[i].name, &error)) {
      tdm::log::log("Cannot delete the old log {}/{} ({})", folderPath, logs[i].name, error);
    } else {
      deleted = true;
    }
    removed++;
  }
  return deleted;
}
