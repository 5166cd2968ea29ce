#include "daemon/KWRDaemonLogsManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/FileOps.h"
#include "platform/RunLoop.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonMessages.h"
#include "support/Log.h"

using tdm::Dictionary;
using tdm::Value;

namespace {

constexpr unsigned kToEveryone = tdm::DistributedNotification::kDeliverImmediately |
                                 tdm::DistributedNotification::kPostToAllUsers;

// An entry as the engine sends it; anything else is refused before it reaches a record.
bool isWellFormedEntry(const Value& entry) {
  if (!entry.isDictionary() || !entry[KWRLogEntryKindKey].isInteger()) return false;
  for (const char* key : {KWRLogEntrySourceURLKey, KWRLogEntryDestinationURLKey}) {
    if (entry.has(key) && !entry[key].isString()) return false;
  }
  if (entry.has(KWRLogEntryErrorKey) && !entry[KWRLogEntryErrorKey].isDictionary()) return false;
  if (entry.has(KWRLogEntryDateKey) && !entry[KWRLogEntryDateKey].isDate()) return false;
  return true;
}

std::string bundleName(const std::string& name) {
  std::string suffix = std::string(".") + KWRScriptExecution::kBundleExtension;
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name;
  }
  return {};
}

}  // namespace

KWRDaemonLogsManager::~KWRDaemonLogsManager() {
  if (periodicallySaveTimer_) periodicallySaveTimer_->invalidate();
  waitForEndOfRunWork();
}

bool KWRDaemonLogsManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  if (port == nullptr) return true;
  port->setObserver(KWRDaemonMessageStartScript, [this](const Value& argument) {
    if (!senderMayReport()) return Value();
    auto script = tdm::decodeObjectAs<KWRScript>(argument);
    if (!script) {
      tdm::log::log("startScript: the argument is not a script; ignored");
      return Value();
    }
    return tdm::encodeObject(*startScript(std::move(script)));
  });
  port->setObserver(KWRDaemonMessageAddLogEntry, [this](const Value& argument) {
    if (!senderMayReport()) return Value();
    if (!isWellFormedEntry(argument)) {
      tdm::log::log("addLogEntry: the argument is not a log entry; ignored");
      return Value();
    }
    addLogEntry(argument.asDictionary());
    return Value();
  });
  port->setObserver(KWRDaemonMessageStopScriptWithResults, [this](const Value& argument) {
    if (!senderMayReport()) return Value();
    if (!argument.isDictionary()) {
      tdm::log::log("stopScriptWithResults: the argument is not a dictionary; ignored");
      return Value();
    }
    stopScriptWithResults(argument.asDictionary());
    return Value();
  });
  port->setObserver(KWRDaemonMessageSaveCurrentScriptExecution, [this](const Value&) {
    if (senderMayReport()) saveCurrentScriptExecution();
    return Value();
  });
  return true;
}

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

std::shared_ptr<KWRScriptExecution> KWRDaemonLogsManager::startScript(
    std::shared_ptr<KWRScript> script) {
  // The document on disk says who owns the script, not the sender's copy.
  if (!script->scriptFileURL().empty()) {
    if (auto stored = KWRScript::scriptWithURL(script->scriptFileURL())) script = std::move(stored);
  }
  current_ = std::make_shared<KWRScriptExecution>(std::move(script));
  startedRecords_++;
  if (!periodicallySaveTimer_ || !periodicallySaveTimer_->isValid()) {
    periodicallySaveTimer_ = tdm::RunLoop::main().addTimer(
        kSaveInterval, kSaveInterval, [this](tdm::Timer&) { saveCurrentScriptExecution(); });
  }
  return current_;
}

void KWRDaemonLogsManager::addLogEntry(Dictionary entry) {
  if (current_) current_->addLogEntry(std::move(entry));
}

void KWRDaemonLogsManager::saveCurrentScriptExecution() {
  if (!current_) return;
  std::string error;
  if (!current_->save(&error)) tdm::log::log("Exception while saving current Execution: {}", error);
}

tdm::Array KWRDaemonLogsManager::scriptEntriesForCurrentScriptExecutionStartingFromIndex(
    size_t index) const {
  return current_ ? current_->entriesFrom(index) : tdm::Array();
}

void KWRDaemonLogsManager::stopScriptWithResults(const Dictionary& results) {
  if (!current_) return;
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
}

void KWRDaemonLogsManager::endRunOfScript(std::shared_ptr<KWRScript> script,
                                          const Dictionary& results) {
  if (!current_ && script) startScript(std::move(script));
  stopScriptWithResults(results);
}

void KWRDaemonLogsManager::waitForEndOfRunWork() {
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
  try {
    // Point the script at its newest log.
    std::shared_ptr<KWRScript> script = record->script();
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
      if (fatal && fatal->code() != 5000) {
        notice = KWRError::errorWithNumber(20004, info);
      } else if (!fatal && record->numberOfErrors() != 0) {
        notice = KWRError::errorWithNumber(20005, info);
      }
      if (notice) {
        tdm::RunLoop::main().perform([notice, owner] {
          if (auto* preferences =
                  KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
            preferences->queueErrorForUser(*notice, owner);
          }
        });
      }
    }

    const Value& remove = userSettings.get("removeOlderLogs");
    if (remove.isNull() || remove.asBool()) {
      int64_t keep = userSettings.get("numberOfLogsToKeep").asInt(kDefaultNumberOfLogsToKeep);
      if (pruneLogs(*record, keep)) {
        tdm::DistributedNotificationCenter::post(KWRAskReloadScriptsLogNotificationName, {}, {},
                                                 kToEveryone);
      }
    }
    // Calendar events and mail reports join here with their own managers.
  } catch (const std::exception& e) {
    tdm::log::log("Exception while performing after script operations: {}", e.what());
  }
}

bool KWRDaemonLogsManager::pruneLogs(const KWRScriptExecution& record, int64_t keep) {
  // The log just written is the one the script points at: it always stays.
  keep = std::max<int64_t>(keep, 1);
  std::string folder = record.bundleURL().deletingLastPathComponent().path();
  std::string own = record.bundleURL().path();
  auto script = record.script();
  if (!script) return false;

  struct Found {
    std::string path;
    tdm::Date start;
  };
  std::vector<Found> logs;
  bool ownFound = false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = bundleName(entry->d_name);
    if (name.empty()) continue;
    std::string path = folder + "/" + name;
    if (path == own) {
      ownFound = true;
      logs.push_back({path, record.startDate()});
      continue;
    }
    auto other = KWRScriptExecution::executionWithURL(tdm::Url::fileURL(path, true));
    if (!other || !other->script() || !other->script()->isEqualTo(*script)) continue;
    logs.push_back({path, other->startDate()});
  }
  closedir(dir);
  if (!ownFound) logs.push_back({own, record.startDate()});
  if (static_cast<int64_t>(logs.size()) <= keep) return false;
  std::stable_sort(logs.begin(), logs.end(),
                   [](const Found& a, const Found& b) { return a.start < b.start; });
  bool deleted = false;
  size_t excess = logs.size() - static_cast<size_t>(keep);
  for (size_t i = 0, removed = 0; i < logs.size() && removed < excess; i++) {
    if (logs[i].path == own) continue;
    int32_t result = tdm::removeItemTree(logs[i].path);
    if (result != 0) {
      tdm::log::log("Cannot delete the old log {} ({})", logs[i].path, result);
    } else {
      deleted = true;
    }
    removed++;
  }
  return deleted;
}
