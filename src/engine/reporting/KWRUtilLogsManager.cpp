/*
 * Hands a run's log to the daemon from a delivery thread of its own: first the start, then
 * numbered entries, then the end. Producers append entries to kept_ under mutex_ and wake the
 * thread. kept_ is a window of entries from index keptFrom_ up to produced_. deliverOne sends one
 * step at a time, releases the lock during each send, then moves nextToSend_ and trims kept_ by
 * what the daemon reports. The start always goes before any entry, and the end only after every
 * produced entry, because deliverOne tries them in that order. endRun blocks its caller until a
 * daemon has taken the end or the wait runs out.
 */
#include "engine/reporting/KWRUtilLogsManager.h"

#include "engine/actions/KWRActionItem.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/KeyedMessagePayload.h"
#include "support/Log.h"

#ifndef TIDEMARK_VERSION
#define TIDEMARK_VERSION "0"
#endif

namespace {

// The ignored-file errors are the inclusive range from kIgnored to kExcludedBySystem;
// kSkippedByRule is tested on its own beside it.
constexpr int32_t kErrorIgnoredFileFirst = KWRErrors::kIgnored;
constexpr int32_t kErrorIgnoredFileLast = KWRErrors::kExcludedBySystem;

bool isIgnoredFileError(int32_t number) {
  return number == KWRErrors::kSkippedByRule ||
         (number >= kErrorIgnoredFileFirst && number <= kErrorIgnoredFileLast);
}

// A missing side gives an empty URL, which addEntry then leaves out of the entry.
tdm::Url urlOf(KWRFSObjectInfo* object) {
  return object != nullptr ? object->copyURLEvenIfNotValid() : tdm::Url();
}

}  // namespace

// Leaves daemon_ null and starts no thread, so every log and end call returns at once and the
// destructor has nothing to join.
KWRUtilLogsManager::KWRUtilLogsManager() = default;

KWRUtilLogsManager::KWRUtilLogsManager(std::shared_ptr<KWRScript> script)
    : KWRUtilLogsManager(std::move(script), KWRDaemonCommunicationManager::sharedInstance()) {}

KWRUtilLogsManager::KWRUtilLogsManager(std::shared_ptr<KWRScript> script,
                                       KWRDaemonCommunicationManager& daemon)
    : KWRUtilLogsManager(std::move(script), daemon, Options{}) {}

KWRUtilLogsManager::KWRUtilLogsManager(std::shared_ptr<KWRScript> script,
                                       KWRDaemonCommunicationManager& daemon, Options options)
    : daemon_(&daemon), options_(options), script_(std::move(script)) {
  sSharedInstance = this;
  {
    // The start goes first, before anything else is asked of the daemon.
    std::unique_lock<std::mutex> lock(mutex_);
    // Runs before the delivery thread exists, so the start is tried here on the constructor's
    // thread. If the daemon cannot be reached, started_ stays false and the thread tries again
    // every retryDelay.
    deliverOne(lock);
  }
  tdm::Dictionary preferences = daemon.userPreferencesForScript(*script_);
  logSuccessfulOperations_ = preferences.get("logSuccessfullOperations").asBool();
  logSuccessfulDeletions_ = preferences.get("logSuccessfullDeleteOperations").asBool();
  logIgnoredFiles_ = preferences.get("logIgnoredFiles").asBool();
  // Started last, so every field the loop reads is already set.
  thread_ = std::thread([this] { deliveryLoop(); });
}

KWRUtilLogsManager::~KWRUtilLogsManager() {
  // Only a manager built with a daemon has a thread. After stopping_, the loop still delivers
  // pending work and ends when none is left or when the daemon cannot be reached, so a reachable
  // daemon gets everything before the join returns.
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Cleared only while it still points here, so a newer manager's registration stands.
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

// Example with all three preferences off: a successful copy returns here, and a failed one is
// logged unless its code is an ignored-file error. A successful deletion passes when only
// logSuccessfulDeletions_ is on.
void KWRUtilLogsManager::logAction(KWRObjectAction* action) {
  if (daemon_ == nullptr) return;
  KWRCopyObjectException* error = action->getError();
  if (!logSuccessfulOperations_ && error == nullptr &&
      !(logSuccessfulDeletions_ && action->isDelete())) {
    return;
  }
  if (!logIgnoredFiles_ && error != nullptr && isIgnoredFileError(error->getKWRErrorCode())) {
    return;
  }
  addEntry(action);
}

void KWRUtilLogsManager::logPlannedAction(KWRObjectAction* action) {
  if (daemon_ != nullptr) addEntry(action);
}

void KWRUtilLogsManager::setDryRun(tdm::Array warnings) {
  dryRun_ = true;
  dryRunWarnings_ = std::move(warnings);
}

// Builds the entry outside the lock, then numbers it under the lock. The index is produced_ at
// that moment, so entries are numbered 0, 1, 2... in the order they are added, whatever thread
// adds them.
void KWRUtilLogsManager::addEntry(KWRObjectAction* action) {
  KWRCopyObjectException* error = action->getError();
  tdm::Url source = urlOf(action->getInfoLeft());
  try {
    tdm::Url destination = urlOf(action->getInfoRight());
    tdm::Dictionary entry{{KWRLogEntryKindKey, static_cast<int64_t>(action->getTypeId())},
                          {KWRLogEntryDateKey, tdm::Date::now()}};
    if (!source.empty()) entry.set(KWRLogEntrySourceURLKey, source.absoluteString());
    if (!destination.empty()) entry.set(KWRLogEntryDestinationURLKey, destination.absoluteString());
    if (error != nullptr) entry.set(KWRLogEntryErrorKey, tdm::encodeObject(*error->copyError()));
    KWRActionItem::describe(action).addTo(&entry);
    std::lock_guard<std::mutex> lock(mutex_);
    entry.set(KWRLogEntryIndexKey, static_cast<int64_t>(produced_));
    produced_++;
    kept_.push_back(std::move(entry));
    // Example with maxKeptEntries 3: kept indices 4-6 plus a new one make 4-7. Index 4 is dropped
    // and keptFrom_ becomes 5. If 4 was next to send, nextToSend_ moves to 5 and that entry goes
    // out marked as resuming after lost ones.
    if (kept_.size() > options_.maxKeptEntries) {
      // A daemon that takes nothing for this long: the oldest entries are given up.
      if (keptFrom_ == nextToSend_) {
        tdm::log::logMessageAs(
            "TidemarkEngine",
            "Cannot add an action to the log: not delivered - " + source.absoluteString());
      }
      kept_.pop_front();
      keptFrom_++;
      if (nextToSend_ < keptFrom_) {
        nextToSend_ = keptFrom_;
        resumeNext_ = true;
      }
    }
  } catch (const std::exception& e) {
    // An entry that fails while it is built is logged and dropped before it takes an index, so the
    // numbering has no gap.
    tdm::log::logMessageAs("TidemarkEngine", std::string("Cannot add an action to the log: ") +
                                                 e.what() + " - " + source.absoluteString());
  }
  // Wakes the delivery thread; this is also reached after a failure, where the thread finds
  // nothing new.
  changed_.notify_all();
}

// Work is, in the order deliverOne takes it, the start, an unsent entry, or an end not yet taken.
bool KWRUtilLogsManager::hasWorkLocked() const {
  return !started_ || nextToSend_ < produced_ || (end_ && !endTaken_);
}

// Holds mutex_ except while deliverOne sends or the condition variable waits.
void KWRUtilLogsManager::deliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || hasWorkLocked(); });
    if (!hasWorkLocked()) return;
    if (deliverOne(lock)) continue;
    // The daemon cannot be reached: it may be starting again. What it has not taken waits.
    if (stopping_) return;
    // Waits retryDelay, or less when new work or a stop wakes it. Once stopping, the loop ends at
    // the next failed step.
    changed_.wait_for(lock, std::chrono::duration<double>(options_.retryDelay));
  }
}

// Returns true once the daemon answered, whatever it answered. The lock is released only around
// sendMessage, so producers keep adding during a send; that is why every position is read again
// after lock.lock().
bool KWRUtilLogsManager::deliverOne(std::unique_lock<std::mutex>& lock) {
  using Status = tdm::MessagePortClient::Status;
  auto delivered = [](const KWRDaemonCommunicationManager::Reply& reply) {
    // NoReply is treated like Success. Any other status counts as unreachable, and the same step
    // is tried again later.
    return reply.status == Status::Success || reply.status == Status::NoReply;
  };
  if (!started_) {
    lock.unlock();
    auto reply = daemon_->sendMessage(KWRDaemonMessageStartScript, tdm::encodeObject(*script_));
    lock.lock();
    if (!delivered(reply)) return false;
    started_ = true;
    // A new record holds nothing: everything still kept goes again; what is not kept any more
    // is lost for good.
    nextToSend_ = keptFrom_;
    // Example: entries 0-9 produced and 0-4 given up; sending starts again at 5, flagged as
    // resuming.
    resumeNext_ = keptFrom_ > 0;
    return true;
  }
  if (nextToSend_ < produced_) {
    // nextToSend_ never falls below keptFrom_ (addEntry and the branches below raise it), so the
    // offset points into kept_. For example, keptFrom_ 5 and nextToSend_ 7 give kept_[2].
    tdm::Dictionary entry = kept_[nextToSend_ - keptFrom_];
    uint64_t index = nextToSend_;
    if (resumeNext_) entry.set(KWRLogEntryResumeKey, true);
    lock.unlock();
    auto reply = daemon_->sendMessage(KWRDaemonMessageAddLogEntry, tdm::Value(std::move(entry)));
    lock.lock();
    if (!delivered(reply)) return false;
    const tdm::Value answer = reply.value.value_or(tdm::Value());
    if (answer.isBool() && !answer.asBool()) {
      started_ = false;  // a daemon without a record of this run: start it again
      return true;
    }
    // Reply cases for index 7 with keptFrom_ 3. Entries 8, or no dictionary, moves on to 8.
    // Entries 5 means the daemon lost 5 and 6, so they go again. Entries 2 lies below what is
    // kept, so sending resumes at 3, flagged as resuming.
    uint64_t expected = index + 1;
    uint64_t saved = expected;  // a daemon that says nothing keeps what it takes
    if (answer.isDictionary()) {
      expected = static_cast<uint64_t>(std::max<int64_t>(0, answer[KWRLogReplyEntriesKey].asInt()));
      saved = static_cast<uint64_t>(std::max<int64_t>(0, answer[KWRLogReplySavedKey].asInt()));
    }
    if (expected == index + 1 || expected > nextToSend_) {
      nextToSend_ = std::max(expected, nextToSend_ + 1);
      resumeNext_ = false;
    } else if (expected >= keptFrom_) {
      nextToSend_ = expected;  // the daemon lost entries: send them again
    } else {
      nextToSend_ = keptFrom_;
      resumeNext_ = true;
    }
    nextToSend_ = std::min(nextToSend_, produced_);
    // Entries below what the daemon saved are no longer needed: with saved 6 and nextToSend_ 8,
    // indices below 6 leave kept_. The bound never passes nextToSend_, so an unsent entry is never
    // dropped here.
    while (keptFrom_ < std::min(saved, nextToSend_) && !kept_.empty()) {
      kept_.pop_front();
      keptFrom_++;
    }
    return true;
  }
  // Reached only when every produced entry has been sent, because the branch above is taken first.
  if (end_ && !endTaken_) {
    tdm::Dictionary results = *end_;
    lock.unlock();
    auto reply = daemon_->sendMessage(KWRDaemonMessageStopScriptWithResults, tdm::Value(results));
    lock.lock();
    if (!delivered(reply)) return false;
    const tdm::Value answer = reply.value.value_or(tdm::Value());
    if (answer.isBool() && !answer.asBool()) {
      started_ = false;
      return true;
    }
    // With the end taken, no kept entry is needed any more; endRun's waiter is woken.
    endTaken_ = true;
    kept_.clear();
    keptFrom_ = nextToSend_;
    changed_.notify_all();
    return true;
  }
  // No work found counts as success, so the loop does not wait retryDelay.
  return true;
}

// Resetting endTaken_ lets a later call send a new end. The caller returns once the end is taken
// or after deliveryWait seconds; in the latter case it only logs, and the thread keeps trying.
void KWRUtilLogsManager::endRun(tdm::Dictionary results) {
  std::unique_lock<std::mutex> lock(mutex_);
  end_ = std::move(results);
  endTaken_ = false;
  changed_.notify_all();
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.deliveryWait);
  if (!changed_.wait_until(lock, deadline, [this] { return endTaken_; })) {
    tdm::log::logMessageAs("TidemarkEngine",
                           "The run's log could not be handed to the daemon: no daemon took it");
  }
}

// The statistics form the base dictionary, and keys set after them replace any of the same name.
// Without a statistics instance the dictionary starts empty.
tdm::Dictionary KWRUtilLogsManager::copyEndDictionary(
    const KWRCopyObjectException* exception) const {
  tdm::Dictionary results;
  if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
    results = statistics->copyPropertyListValue();
  }
  results.set("filtersInfo", KWRCopySettings::currentParams().copyPropertyListValue());
  // TIDEMARK_VERSION is "0" when the build defines none.
  results.set("daemonInfo", tdm::Dictionary{{"CFBundleShortVersionString", TIDEMARK_VERSION}});
  if (exception != nullptr) results.set("Error", tdm::encodeObject(*exception->copyError()));
  if (dryRun_) {
    results.set(KWRResultsDryRunKey, true);
    if (!dryRunWarnings_.empty()) results.set(KWRResultsDryRunWarningsKey, dryRunWarnings_);
  }
  return results;
}

// Both end writers do nothing on a manager built without a daemon.
void KWRUtilLogsManager::writeSuccssfullResults() {
  if (daemon_ != nullptr) endRun(copyEndDictionary(nullptr));
}

void KWRUtilLogsManager::writeExceptionResults(const KWRCopyObjectException& exception) {
  if (daemon_ != nullptr) endRun(copyEndDictionary(&exception));
}
