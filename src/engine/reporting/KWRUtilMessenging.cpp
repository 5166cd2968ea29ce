/*
 * Connects a running engine with the agents and commands that watch it. A message thread serves
 * the engine's port: it checks each peer's user, answers progress polls from a cached dictionary,
 * forwards run commands, hands alert answers to the current alert, and lists or retags planned
 * actions. A timer thread counts actions published during the plan into the statistics. The copy
 * thread marks the current action, reports finished actions (or holds them while reporting is
 * deferred) and ends the run, after which a caller may wait for every client to read the final
 * state. Shared state lives in Rep, each group under its own mutex.
 */
#include "engine/reporting/KWRUtilMessenging.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/actions/KWRActionItem.h"
#include "engine/actions/KWRActionQueue.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRActionLedger.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRRunCommands.h"
#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/DistributedNotification.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWREngineMessages.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/Log.h"
#include "support/MessagePortFrame.h"
#include "support/PropertyList.h"
#include "support/UnixSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every refused or failed request is logged with a readable form of its message identifier.
void logProblem(uint32_t identifier, std::string_view what) {
  tdm::log::log("Engine port: {} {}", tdm::messageport::describeIdentifier(identifier), what);
}

// Every state but running is final: finished, stopped and error alike.
bool isFinalState(int state) {
  return state != KWRMessagingStateRunning;
}

// The real index a 'chPa' key names: decimal digits only.
std::optional<uint64_t> parseRealIndex(const std::string& key) {
  // from_chars into an unsigned type takes no sign or spaces, and the end check refuses trailing
  // characters. So "12" gives 12, while "12a", "-1", "" and a value beyond 64 bits give nothing.
  uint64_t value = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (key.empty() || error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

// A count or position of 'Pact': a non-negative integer (a missing one is 0).
std::optional<size_t> rangeField(const tdm::Dictionary& range, std::string_view key) {
  // A missing field reads as 0, while a negative or non-integer one rejects the whole range. For
  // example, {"location": 5} asks from 5 with length 0.
  const tdm::Value& value = range.get(key);
  if (value.isNull()) return 0;
  if (!value.isInteger() || value.asInt() < 0) return std::nullopt;
  return static_cast<size_t>(value.asInt());
}

}  // namespace

// Private state of the channel, shared by the message, timer and copy threads; a commented mutex
// names what it guards.
struct KWRUtilMessenging::Rep {
  struct CachedProgress {
    tdm::Dictionary dictionary;
    Clock::time_point builtAt;
  };

  Rep(Peers peers, Options options) : peers_(std::move(peers)), options_(std::move(options)) {}

  void runMessageThread(KWRUtilMessenging* channel, std::promise<bool>* portReady);
  void runTimerThread(KWRUtilMessenging* channel, std::promise<void>* started);

  const Peers peers_;
  const Options options_;
  std::string scriptURL_;
  std::string scriptName_;
  uid_t scriptOwner_ = 0;
  // True only for an instance built from a script, which starts the two threads; otherwise
  // shutDown does nothing.
  bool threaded_ = false;

  mutable std::mutex buttonsMutex_;
  KWRInterfaceButtonsActivation buttons_;

  std::mutex queueMutex_;  // guards the next three
  std::condition_variable queueProcessed_;
  std::deque<KWRObjectAction*> preflightActions_;
  // Non-zero while processQueue counts an action outside the lock; retireAction then destroys
  // nothing.
  int actionsBeingCounted_ = 0;

  std::mutex dictionaryMutex_;
  // The last progress dictionary and when it was built, reused for progressCacheLifetime seconds.
  std::optional<CachedProgress> cachedProgress_;

  mutable std::mutex actionMutex_;  // guards the current action, its description and the error
  KWRObjectAction* currentAction_ = nullptr;
  tdm::Dictionary currentActionDescription_;
  std::string currentActionPicture_;
  std::optional<tdm::Dictionary> error_;
  // Bumped whenever the shown action or message changes; the agent receives it as currentActionNb.
  std::atomic<int32_t> changeCounter_{0};
  std::atomic<int> state_{KWRMessagingStateRunning};

  mutable std::mutex messageMutex_;
  std::string displayedMessage_;

  std::mutex deferredMutex_;
  std::vector<KWRObjectAction*> deferredCopyActions_;

  mutable std::mutex clientsMutex_;  // guards the next three
  std::condition_variable finalStateRead_;
  std::vector<std::string> registeredClients_;
  std::map<std::string, Clock::time_point> lastHeardFrom_;
  std::set<std::string> clientsThatSawFinalState_;

  // The remembered answer to conflicts. It starts at ask, or at the script's defaults for a
  // synchronization.
  std::atomic<int32_t> conflictChoice_{KWRConflictAsk};

  std::atomic<bool> quitting_{false};
  std::atomic<bool> showsPlan_{false};
  std::atomic<bool> askingToContinue_{false};
  // Each thread sets its loop here once the loop exists; shutDown takes it back and stops it.
  std::atomic<tdm::RunLoop*> messageLoop_{nullptr};
  std::atomic<tdm::RunLoop*> timerLoop_{nullptr};
  std::thread messageThread_;
  std::thread timerThread_;
};

// No script and no threads: no port is served, the owner is uid 0, and shutDown returns at once.
KWRUtilMessenging::KWRUtilMessenging(Peers peers)
    : rep_(std::make_unique<Rep>(std::move(peers), Options{})) {}

KWRUtilMessenging::KWRUtilMessenging(const KWRScript& script, Peers peers)
    : KWRUtilMessenging(script, std::move(peers), Options{}) {}

KWRUtilMessenging::KWRUtilMessenging(const KWRScript& script, Peers peers, Options options)
    : rep_(std::make_unique<Rep>(std::move(peers), std::move(options))) {
  rep_->scriptURL_ = script.scriptFileURL().absoluteString();
  rep_->scriptName_ = script.name();
  rep_->scriptOwner_ = script.uid();
  rep_->threaded_ = true;
  // A defaults value of 0 keeps the choice at ask.
  if (script.kind() == KWRScriptKind::Synchronize) {
    int64_t defaults = script.synchronisationOptions().conflictsDefaults();
    if (defaults != 0) rep_->conflictChoice_ = static_cast<int32_t>(defaults);
  }
  sSharedInstance = this;

  std::promise<bool> portReady;
  std::future<bool> portServed = portReady.get_future();
  std::promise<void> timerReady;
  std::future<void> timerStarted = timerReady.get_future();
  // Each future is waited on before the next step, so the constructor never returns with a
  // thread's promise still unset.
  try {
    rep_->messageThread_ =
        std::thread([this, &portReady] { rep_->runMessageThread(this, &portReady); });
    // Any failure to serve the port is treated as another engine serving it. The process ends with
    // kPortTakenExitStatus, skipping destructors, after output is flushed.
    if (!portServed.get()) {
      rep_->messageThread_.join();
      tdm::log::log("Another engine serves {}; this one ends", KWREnginePortName);
      fflush(nullptr);
      _exit(kPortTakenExitStatus);
    }
    rep_->timerThread_ =
        std::thread([this, &timerReady] { rep_->runTimerThread(this, &timerReady); });
    timerStarted.wait();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    perror("pthread_create");
    fflush(nullptr);
    _exit(1);
  }
}

KWRUtilMessenging::~KWRUtilMessenging() {
  shutDown();
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

void KWRUtilMessenging::shutDown() {
  if (!rep_->threaded_) return;
  // quitting_ is set first, so a loop that stop ends does not run again in its while.
  rep_->quitting_ = true;
  // Taken, not read: a second shut-down must not stop loops whose threads ended with them.
  if (tdm::RunLoop* loop = rep_->messageLoop_.exchange(nullptr)) loop->stop();
  if (tdm::RunLoop* loop = rep_->timerLoop_.exchange(nullptr)) loop->stop();
  // A thread that calls shutDown cannot join itself, because std::thread::join would throw.
  if (rep_->messageThread_.joinable() &&
      rep_->messageThread_.get_id() != std::this_thread::get_id()) {
    rep_->messageThread_.join();
  }
  if (rep_->timerThread_.joinable() && rep_->timerThread_.get_id() != std::this_thread::get_id()) {
    rep_->timerThread_.join();
  }
}

// --- Threads ---

void KWRUtilMessenging::Rep::runMessageThread(KWRUtilMessenging* channel,
                                              std::promise<bool>* portReady) {
  // Builds the server on this thread's run loop, so every request handler runs on this thread.
  tdm::RunLoop& loop = tdm::RunLoop::current();
  tdm::MessagePortServer::Options serverOptions;
  // The engine may run as root for a script whose owner's agent polls it: the socket is open to
  // every local user and the handler itself serves only root, the engine's user and the owner.
  serverOptions.access = tdm::MessagePortServer::Access::AllLocalUsers;
  serverOptions.folder = options_.portFolder;
  std::string error;
  auto server = tdm::MessagePortServer::create(
      KWREnginePortName,
      [channel](uint32_t identifier, std::string_view data, const tdm::PeerCredentials& peer) {
        return channel->handleRequest(identifier, data, peer);
      },
      serverOptions, loop, &error);
  // The constructor learns of the failure through the promise and ends the process.
  if (!server) {
    tdm::log::log("Cannot serve {}: {}", KWREnginePortName, error);
    portReady->set_value(false);
    return;
  }
  // The heartbeat starts after heartbeatDelay and repeats every heartbeatInterval; if it cannot be
  // added, only the heartbeat is lost.
  auto heartbeat = loop.addTimer(options_.heartbeatDelay, options_.heartbeatInterval,
                                 [channel](tdm::Timer&) { channel->postHeartbeat(); });
  if (!heartbeat) tdm::log::log("Engine port: the heartbeat cannot be timed");
  // Published before the promise is set, so by the time the constructor returns, shutDown can stop
  // this loop.
  messageLoop_ = &loop;
  portReady->set_value(true);
  // An exception out of a handler is logged and the loop runs again; only quitting_ ends the
  // thread.
  while (!quitting_) {
    try {
      loop.run();
    } catch (const std::exception& e) {
      tdm::log::logMessageAs("TidemarkEngine",
                             std::string("Exception in _threadMessenging:") + e.what());
    } catch (...) {
      tdm::log::logMessageAs("TidemarkEngine", "Exception in _threadMessenging:unknown");
    }
  }
  // The server is released here, on the thread it was built on, after the loop has stopped.
  if (heartbeat) heartbeat->invalidate();
  server.reset();
}

void KWRUtilMessenging::Rep::runTimerThread(KWRUtilMessenging* channel,
                                            std::promise<void>* started) {
  tdm::RunLoop& loop = tdm::RunLoop::current();
  // Fires at once, then every queueInterval, counting whatever the copy thread published since the
  // last tick.
  auto timer =
      loop.addTimer(0, options_.queueInterval, [channel](tdm::Timer&) { channel->processQueue(); });
  if (!timer) tdm::log::log("Engine port: published actions cannot be counted on time");
  timerLoop_ = &loop;
  started->set_value();
  while (!quitting_) {
    try {
      loop.run();
    } catch (...) {
      tdm::log::logMessageAs("TidemarkEngine", "Exception while counting published actions");
    }
  }
  if (timer) timer->invalidate();
}

void KWRUtilMessenging::postHeartbeat() {
  // Posted to every user, so the owner's agent hears it even when the engine runs as another user.
  tdm::DistributedNotification::post(KWREngineRunningNotificationName, {}, {},
                                     tdm::DistributedNotification::kDeliverImmediately |
                                         tdm::DistributedNotification::kPostToAllUsers);
}

// --- Requests ---

bool KWRUtilMessenging::peerMayUsePort(const tdm::PeerCredentials& peer) const {
  // For an instance without a script the owner is uid 0, so only root and the engine's own user
  // pass.
  return peer.uid == 0 || peer.uid == geteuid() || peer.uid == rep_->scriptOwner_;
}

std::optional<std::string> KWRUtilMessenging::handleRequest(uint32_t identifier,
                                                            std::string_view data,
                                                            const tdm::PeerCredentials& peer) {
  // A refused peer gets no reply at all, just like a request with nothing to answer.
  if (!peerMayUsePort(peer)) {
    logProblem(identifier, fmt::format("refused: uid {} (pid {}) is neither root nor the owner",
                                       static_cast<long>(peer.uid), static_cast<long>(peer.pid)));
    return std::nullopt;
  }
  try {
    // The five run commands go to the run controller when there is one and are dropped otherwise;
    // none of them has a reply.
    KWRRunCommands* main = rep_->peers_.commands;
    switch (identifier) {
      case KWREngineMessageRegister:
        return handleRegister(data);
      case KWREngineMessageUpdate:
        return handleUpdate(data);
      case KWREngineMessagePause:
        if (main) main->pause();
        return std::nullopt;
      case KWREngineMessageResume:
        if (main) main->resume();
        return std::nullopt;
      case KWREngineMessageSkip:
        if (main) main->skip();
        return std::nullopt;
      case KWREngineMessageStop:
        if (main) main->stop();
        return std::nullopt;
      case KWREngineMessageStopNow:
        if (main) main->stopNow();
        return std::nullopt;
      case KWREngineMessageAlertAnswer:
        handleAlertAnswer(data);
        return std::nullopt;
      case KWREngineMessagePreviewActions:
        return handlePreviewActions(data);
      case KWREngineMessageChangePreview:
        handleChangePreview(data);
        return std::nullopt;
      default:
        logProblem(identifier, "is not a request of this port");
        return std::nullopt;
    }
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    logProblem(identifier, fmt::format("failed with error {}", e->getKWRErrorCode()));
  } catch (const std::exception& e) {
    logProblem(identifier, fmt::format("failed: {}", e.what()));
  }
  return std::nullopt;
}

// The client names itself with a property-list string and gets back the script's URL as an XML
// property list.
std::optional<std::string> KWRUtilMessenging::handleRegister(std::string_view data) {
  std::string error;
  auto name = tdm::plist::parse(data, &error);
  if (!name || !name->isString()) {
    logProblem(KWREngineMessageRegister,
               "without a client name: " + (name ? std::string("not a string") : error));
    return std::nullopt;
  }
  // No reply when the name is empty, or when a known client registers again after the run reached
  // a final state.
  if (!registerClient(name->asString())) return std::nullopt;
  return tdm::plist::serialize(tdm::Value(rep_->scriptURL_), tdm::plist::Format::Xml);
}

std::optional<std::string> KWRUtilMessenging::handleUpdate(std::string_view data) {
  // The data is the client's name when it gives one; anything else is ignored.
  std::string client;
  if (!data.empty()) {
    if (auto value = tdm::plist::parse(data); value && value->isString())
      client = value->asString();
  }
  // The dictionary is built, or taken from the cache, before the poller is recorded. A client is
  // therefore marked as having seen the final state only when the reply it gets carries that
  // state.
  tdm::Dictionary progress = copyProgressDictionary();
  std::string error;
  auto reply = tdm::plist::serialize(tdm::Value(progress), tdm::plist::Format::Xml, &error);
  if (!reply) {
    logProblem(KWREngineMessageUpdate, "cannot be answered: " + error);
    return std::nullopt;
  }
  // Only registered names are tracked; an unknown or missing name still gets the progress.
  if (!client.empty()) {
    std::lock_guard<std::mutex> lock(rep_->clientsMutex_);
    if (std::find(rep_->registeredClients_.begin(), rep_->registeredClients_.end(), client) !=
        rep_->registeredClients_.end()) {
      rep_->lastHeardFrom_[client] = Clock::now();
      if (isFinalState(static_cast<int>(progress.get("state").asInt(1)))) {
        rep_->clientsThatSawFinalState_.insert(client);
        // Wakes waitForKWZInterfaceIfLaunched to check every client again.
        rep_->finalStateRead_.notify_all();
      }
    }
  }
  return reply;
}

// The answer is a keyed archive of {"result": integer, "ignore": boolean or absent}.
void KWRUtilMessenging::handleAlertAnswer(std::string_view data) {
  std::string error;
  auto answer = tdm::unarchiveValue(data, &error);
  if (!answer || !answer->isDictionary()) {
    logProblem(KWREngineMessageAlertAnswer,
               "is not an archived dictionary" + (error.empty() ? "" : ": " + error));
    return;
  }
  const tdm::Value& result = (*answer)["result"];
  const tdm::Value& ignore = (*answer)["ignore"];
  // result must fit an int32_t, since KWRAlertResult is one; a larger integer is refused rather
  // than cut.
  if (!result.isInteger() || result.asInt() < std::numeric_limits<int32_t>::min() ||
      result.asInt() > std::numeric_limits<int32_t>::max() ||
      !(ignore.isNull() || ignore.isBool())) {
    logProblem(KWREngineMessageAlertAnswer, "needs an integer \"result\" and a boolean \"ignore\"");
    return;
  }
  // The answer goes to whichever alert is current; with none, it is dropped.
  std::shared_ptr<KWRUtilAlert> alert = KWRUtilAlert::currentAlert();
  if (!alert) return;
  // The ignore is recorded before the result, so the number is already in the ignore table when
  // the result is given.
  if (ignore.asBool()) alert->setIgnore(true);
  alert->setResult(static_cast<KWRAlertResult>(result.asInt()));
}

std::optional<std::string> KWRUtilMessenging::handlePreviewActions(std::string_view data) {
  // Without data, the range handed to subQueueWithRange is location 0, length 0.
  size_t location = 0, length = 0;
  if (!data.empty()) {
    auto range = tdm::plist::parse(data);
    std::optional<size_t> from, count;
    if (range && range->isDictionary()) {
      from = rangeField(range->asDictionary(), "location");
      count = rangeField(range->asDictionary(), "length");
    }
    if (!from || !count) {
      logProblem(KWREngineMessagePreviewActions,
                 "needs {\"location\", \"length\"}: non-negative integers");
      return std::nullopt;
    }
    location = *from;
    length = *count;
  }
  tdm::Array actions;
  // Without a ledger, the reply is an empty array.
  if (KWRActionLedger* ledger = rep_->peers_.ledger) {
    // Under the action lock from the listing on: a finished action is freed under it.
    std::lock_guard<std::mutex> lock(rep_->actionMutex_);
    for (KWRObjectAction* action : ledger->actionQueue().subQueueWithRange(location, length))
      actions.push_back(copyPreviewOfLocked(action));
  }
  std::string reply = tdm::archiveValue(tdm::Value(std::move(actions)));
  // When no archive could be made, no reply is sent.
  if (reply.empty()) return std::nullopt;
  return reply;
}

// The caller holds actionMutex_, which keeps currentAction_ and its description steady while they
// are compared and copied.
tdm::Dictionary KWRUtilMessenging::copyPreviewOfLocked(KWRObjectAction* action) {
  // The copy thread makes an action current, under the action lock, before it runs it: an
  // action that is not current is not running and may be read here; the one that runs is listed
  // as it was described before it started. Its choice can no longer change, so it offers only
  // the one it runs with.
  if (action != rep_->currentAction_) {
    tdm::Dictionary preview = action->copyPreviewPropertyListValue();
    // The item as the log names it, so that a plan and its log read alike.
    KWRActionItem::describe(action).addTo(&preview);
    return preview;
  }
  // For the running action, the reply uses its description from setCurrentAction plus the sizes,
  // which may be read while it runs. Its only other possible action is itself, with its tag.
  tdm::Dictionary plist = rep_->currentActionDescription_;
  plist.set("sizeCopied", action->displayedSizeCopied());
  plist.set("trueSizeCopied", action->sizeCopied());
  plist.set("AttrStringFileName", rep_->currentActionPicture_);
  tdm::Dictionary running = plist;
  running.set("tag", action->tag());
  plist.set("OtherPossibleActions", tdm::Array{running});
  // realIndex is set so that 'chPa' can name the running action like any other.
  plist.set("realIndex", action->getRealIndex());
  return plist;
}

void KWRUtilMessenging::handleChangePreview(std::string_view data) {
  std::string error;
  auto changes = tdm::unarchiveValue(data, &error);
  if (!changes || !changes->isDictionary()) {
    logProblem(KWREngineMessageChangePreview,
               "is not an archived dictionary" + (error.empty() ? "" : ": " + error));
    return;
  }
  // All or nothing: a request with one unusable entry changes no tag.
  std::map<uint64_t, int16_t> tags;
  for (const auto& [key, value] : changes->asDictionary()) {
    std::optional<uint64_t> index = parseRealIndex(key);
    const tdm::Value& tag = value["tag"];
    // A tag must fit int16_t, the type setTag receives here.
    if (!index || !tag.isInteger() || tag.asInt() < std::numeric_limits<int16_t>::min() ||
        tag.asInt() > std::numeric_limits<int16_t>::max()) {
      logProblem(KWREngineMessageChangePreview,
                 "has an entry that is not {\"<real index>\": {\"tag\": integer}}");
      return;
    }
    tags[*index] = static_cast<int16_t>(tag.asInt());
  }
  KWRActionLedger* ledger = rep_->peers_.ledger;
  // Without a ledger, or with an empty request, there is nothing to change.
  if (ledger == nullptr || tags.empty()) return;
  // Held as in 'Pact': retireAction destroys actions under this lock, so no action listed here is
  // freed while its tag is set.
  std::lock_guard<std::mutex> lock(rep_->actionMutex_);
  for (KWRObjectAction* action : ledger->actionQueue().subQueueWithRange(0, 0)) {
    // Actions whose index no entry names keep their tag, and indices that match no action are
    // ignored.
    auto it = tags.find(action->getRealIndex());
    if (it != tags.end()) action->setTag(it->second);
  }
}

// --- Clients ---

bool KWRUtilMessenging::registerClient(const std::string& name) {
  // An empty name registers nothing and gets no reply.
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(rep_->clientsMutex_);
  bool known = std::find(rep_->registeredClients_.begin(), rep_->registeredClients_.end(), name) !=
               rep_->registeredClients_.end();
  // After the end a client that followed the run learns that there is nothing more to show.
  if (known && isFinalState(rep_->state_)) return false;
  // A new name is appended once; registering again only refreshes when it was last heard from.
  if (!known) rep_->registeredClients_.push_back(name);
  rep_->lastHeardFrom_[name] = Clock::now();
  return true;
}

// The caller holds clientsMutex_. True with no clients; otherwise each client must have read a
// final state, have no time recorded, or be silent past clientSilenceLimit. For example, with a 10
// s limit, a client last heard 12 s ago no longer counts.
bool KWRUtilMessenging::allClientsSawFinalState() const {
  // A client that went away without a word (a closed agent, an interrupted command) must not
  // hold the end of every run back.
  auto now = Clock::now();
  auto silence = std::chrono::duration<double>(rep_->options_.clientSilenceLimit);
  return std::all_of(rep_->registeredClients_.begin(), rep_->registeredClients_.end(),
                     [&](const std::string& name) {
                       if (rep_->clientsThatSawFinalState_.count(name) != 0) return true;
                       auto heard = rep_->lastHeardFrom_.find(name);
                       return heard == rep_->lastHeardFrom_.end() || now - heard->second > silence;
                     });
}

// Returns at once when no client registered or all have already read the final state. Otherwise it
// waits at most finalStateWait, woken by each poll that reads a final state.
void KWRUtilMessenging::waitForKWZInterfaceIfLaunched() {
  {
    std::lock_guard<std::mutex> lock(rep_->clientsMutex_);
    // The lock is released for the heartbeat and taken again for the wait, which checks the
    // condition once more before it sleeps.
    if (rep_->registeredClients_.empty() || allClientsSawFinalState()) return;
  }
  // A heartbeat now makes the registered clients poll at once instead of at their next tick.
  if (rep_->threaded_) postHeartbeat();
  std::unique_lock<std::mutex> lock(rep_->clientsMutex_);
  rep_->finalStateRead_.wait_for(lock, std::chrono::duration<double>(rep_->options_.finalStateWait),
                                 [this] { return allClientsSawFinalState(); });
}

// --- Progress ---

KWRInterfaceButtonsActivation KWRUtilMessenging::buttons() const {
  std::lock_guard<std::mutex> lock(rep_->buttonsMutex_);
  return rep_->buttons_;
}

void KWRUtilMessenging::setButtons(KWRInterfaceButtonsActivation buttons) {
  std::lock_guard<std::mutex> lock(rep_->buttonsMutex_);
  rep_->buttons_ = buttons;
}

// A new action clears any message shown in its place; clearing the action with null keeps the
// message.
void KWRUtilMessenging::setCurrentAction(KWRObjectAction* action) {
  if (action != nullptr) {
    std::lock_guard<std::mutex> lock(rep_->messageMutex_);
    rep_->displayedMessage_.clear();
  }
  // Described here, on the thread that runs the action, before it runs: the action's objects
  // may change while it runs, and only its sizes are safe to read from the message thread.
  // Under the action lock, so that a preview being listed ('Pact') has finished reading the
  // action before it starts, and lists it from this description from then on.
  std::lock_guard<std::mutex> lock(rep_->actionMutex_);
  rep_->currentAction_ = action;
  // For null the description is emptied too, so no earlier action is listed.
  rep_->currentActionDescription_ = action ? action->copyPropertyListValue() : tdm::Dictionary{};
  rep_->currentActionPicture_ =
      action ? action->getActionAttributedStringFileName() : std::string();
  rep_->changeCounter_++;
}

// The lock covers only the read; whatever the caller does with the action afterwards happens
// outside it.
KWRObjectAction* KWRUtilMessenging::copyCurrentAction() {
  std::lock_guard<std::mutex> lock(rep_->actionMutex_);
  return rep_->currentAction_;
}

void KWRUtilMessenging::displayMessageInsteadOfCurrentAction(const std::string& message) {
  std::lock_guard<std::mutex> lock(rep_->messageMutex_);
  // Setting an empty message when none is shown changes nothing and does not bump the counter.
  if (message.empty() && rep_->displayedMessage_.empty()) return;
  rep_->changeCounter_++;
  rep_->displayedMessage_ = message;
}

void KWRUtilMessenging::setAskingToContinueWithPlan(bool asking) {
  // Once the question is asked, the plan stays shown for the rest of the run; only the question is
  // withdrawn.
  if (asking) rep_->showsPlan_ = true;
  rep_->askingToContinue_ = asking;
  rep_->changeCounter_++;
}

void KWRUtilMessenging::askActionRefresh() {
  rep_->changeCounter_++;
}

// dictionaryMutex_ is held during the build, so polls that arrive together build once. Example
// with progressCacheLifetime 0.5: a poll 0.3 s after a build gets that dictionary, and one 0.6 s
// after gets a new one.
tdm::Dictionary KWRUtilMessenging::copyProgressDictionary() {
  std::lock_guard<std::mutex> lock(rep_->dictionaryMutex_);
  auto now = Clock::now();
  if (rep_->cachedProgress_ &&
      now - rep_->cachedProgress_->builtAt <
          std::chrono::duration<double>(rep_->options_.progressCacheLifetime)) {
    return rep_->cachedProgress_->dictionary;
  }
  rep_->cachedProgress_ = Rep::CachedProgress{buildProgressDictionary(), now};
  return rep_->cachedProgress_->dictionary;
}

// Copies what it needs under each lock in turn (action, then message, then buttons) and builds the
// dictionary with none held, so the statistics call holds up no other thread.
tdm::Dictionary KWRUtilMessenging::buildProgressDictionary() {
  std::optional<tdm::Dictionary> action;
  std::optional<tdm::Dictionary> error;
  uint64_t currentSizeCopied = 0;
  {
    std::lock_guard<std::mutex> lock(rep_->actionMutex_);
    if (rep_->currentAction_ != nullptr) {
      // sizeCopied is read once and used both in the action and for the statistics, so both show
      // the same number.
      currentSizeCopied = rep_->currentAction_->sizeCopied();
      action = rep_->currentActionDescription_;
      action->set("sizeCopied", rep_->currentAction_->displayedSizeCopied());
      action->set("trueSizeCopied", currentSizeCopied);
      action->set("currentActionNb", rep_->changeCounter_.load());
    }
    error = rep_->error_;
  }
  std::string message;
  {
    std::lock_guard<std::mutex> lock(rep_->messageMutex_);
    message = rep_->displayedMessage_;
  }
  KWRUtilStatistics* statistics = rep_->peers_.statistics;
  KWRInterfaceButtonsActivation active = buttons();

  tdm::Dictionary progress;
  progress.set("statistics", statistics ? statistics->copyPropertyListValue(currentSizeCopied)
                                        : tdm::Dictionary{});
  progress.set("buttonsActivation", tdm::Dictionary{{"play", active.play},
                                                    {"pause", active.pause},
                                                    {"stop", active.stop},
                                                    {"skip", active.skip}});
  if (error) progress.set("Error", std::move(*error));
  progress.set("Script URL", rep_->scriptURL_);
  progress.set("Script Name", rep_->scriptName_);
  progress.set("ShouldDisplayPreflightActionsTable", rep_->showsPlan_.load());
  progress.set("IsAskingPreflightActionTableContinue", rep_->askingToContinue_.load());
  if (action) progress.set("currentAction", std::move(*action));
  progress.set("state", rep_->state_.load());
  // The shared pointer keeps the alert alive while its dictionary is made.
  if (auto alert = KWRUtilAlert::currentAlert()) {
    progress.set("currentAlert", alert->copyPropertyListValue());
  }
  if (!message.empty()) progress.set("displayedMessage", message);
  return progress;
}

// --- Actions ---

void KWRUtilMessenging::sendPreflightAction(KWRObjectAction* action) {
  // Published during the plan; the timer thread counts it into the statistics at its next tick.
  std::lock_guard<std::mutex> lock(rep_->queueMutex_);
  rep_->preflightActions_.push_back(action);
}

// The caller leaves freeing to this method: destroy runs only when no queue, count or preview can
// still reach the action; otherwise nothing is freed here.
void KWRUtilMessenging::retireAction(KWRObjectAction* action,
                                     const std::function<void()>& destroy) {
  {
    // While any action is being counted, every retirement is held back, because the action being
    // counted is no longer in the queue to be found.
    std::lock_guard<std::mutex> lock(rep_->queueMutex_);
    // Published during the copy and not counted yet (or being counted): it stays.
    if (rep_->actionsBeingCounted_ != 0 ||
        std::find(rep_->preflightActions_.begin(), rep_->preflightActions_.end(), action) !=
            rep_->preflightActions_.end()) {
      return;
    }
  }
  // destroy runs under the action lock, so a preview listing or tag change that holds it never
  // meets a freed action.
  std::lock_guard<std::mutex> lock(rep_->actionMutex_);
  if (rep_->currentAction_ == action) {
    rep_->currentAction_ = nullptr;
    rep_->currentActionDescription_ = {};
    rep_->changeCounter_++;
  }
  destroy();
}

void KWRUtilMessenging::processQueue() {
  // Each action is taken off the queue and counted without the lock, so the copy thread can keep
  // publishing; actionsBeingCounted_ stands for the action meanwhile.
  KWRUtilStatistics* statistics = rep_->peers_.statistics;
  for (;;) {
    KWRObjectAction* action;
    {
      std::lock_guard<std::mutex> lock(rep_->queueMutex_);
      if (rep_->preflightActions_.empty()) break;
      action = rep_->preflightActions_.front();
      rep_->preflightActions_.pop_front();
      rep_->actionsBeingCounted_++;
    }
    if (statistics) statistics->countPublishedAction(action);
    std::lock_guard<std::mutex> lock(rep_->queueMutex_);
    rep_->actionsBeingCounted_--;
    // The last action counted wakes waitForAllActionsToBeProcessed.
    if (rep_->preflightActions_.empty() && rep_->actionsBeingCounted_ == 0)
      rep_->queueProcessed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(rep_->dictionaryMutex_);
  if (rep_->cachedProgress_ &&
      Clock::now() - rep_->cachedProgress_->builtAt >=
          std::chrono::duration<double>(rep_->options_.progressCacheLifetime)) {
    rep_->cachedProgress_.reset();
  }
}

void KWRUtilMessenging::waitForAllActionsToBeProcessed() {
  // The waiter counts what is queued itself rather than waiting for the timer's next tick;
  // then it only waits for actions the timer thread took before it.
  processQueue();
  std::unique_lock<std::mutex> lock(rep_->queueMutex_);
  rep_->queueProcessed_.wait(
      lock, [this] { return rep_->preflightActions_.empty() && rep_->actionsBeingCounted_ == 0; });
}

void KWRUtilMessenging::processCopyAction(KWRObjectAction* action) {
  // With statistics, countFinishedAction decides whether the action is reported at all, checking
  // error numbers against the ledger's ignore list. Without statistics, every action goes on to
  // the log and the ledger.
  KWRActionLedger* ledger = rep_->peers_.ledger;
  if (KWRUtilStatistics* statistics = rep_->peers_.statistics) {
    bool keep = statistics->countFinishedAction(action, [ledger](int32_t number) {
      return ledger != nullptr && ledger->getIgnoreError(number);
    });
    if (!keep) return;
  }
  // The log sees the action before the ledger's actionFinished.
  if (rep_->peers_.logAction) rep_->peers_.logAction(action);
  if (ledger) ledger->actionFinished(action);
}

void KWRUtilMessenging::sendCopyAction(KWRObjectAction* action) {
  KWRActionLedger* controller = rep_->peers_.ledger;
  // While the ledger defers reporting, the action is held, and it stays current until it is
  // pushed.
  if (controller != nullptr && controller->deferredReporting()) {
    std::lock_guard<std::mutex> lock(rep_->deferredMutex_);
    rep_->deferredCopyActions_.push_back(action);
    return;
  }
  processCopyAction(action);
  // Once reported, the action stops being current unless another action has already taken its
  // place.
  std::lock_guard<std::mutex> lock(rep_->actionMutex_);
  if (rep_->currentAction_ == action) {
    rep_->currentAction_ = nullptr;
    rep_->currentActionDescription_ = {};
    rep_->changeCounter_++;
  }
}

void KWRUtilMessenging::pushProcessedActions() {
  KWRActionLedger* controller = rep_->peers_.ledger;
  // The held actions are taken out under the lock and processed without it. Deferring is off
  // meanwhile, so an action sent during the push is reported straight away rather than added to a
  // list already taken.
  if (controller == nullptr || !controller->deferredReporting()) return;
  controller->setDeferredReporting(false);
  std::vector<KWRObjectAction*> actions;
  {
    std::lock_guard<std::mutex> lock(rep_->deferredMutex_);
    actions.swap(rep_->deferredCopyActions_);
  }
  for (KWRObjectAction* action : actions)
    processCopyAction(action);
  controller->setDeferredReporting(true);
}

// Reports this one action if it is held and leaves the others held. Deferred reporting is on when
// it returns, whatever it was before.
void KWRUtilMessenging::pushProcessedActionsUntilAction(KWRObjectAction* action) {
  KWRActionLedger* controller = rep_->peers_.ledger;
  if (controller == nullptr) return;
  controller->setDeferredReporting(false);
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(rep_->deferredMutex_);
    auto it =
        std::find(rep_->deferredCopyActions_.begin(), rep_->deferredCopyActions_.end(), action);
    if (it != rep_->deferredCopyActions_.end()) {
      rep_->deferredCopyActions_.erase(it);
      held = true;
    }
  }
  if (held) processCopyAction(action);
  controller->setDeferredReporting(true);
}

void KWRUtilMessenging::addUnfinishedCopyAction(KWRObjectAction* action) {
  // The add and the remove cancel out only when sizeCopied is the same at both calls.
  if (KWRUtilStatistics* statistics = rep_->peers_.statistics) {
    statistics->sizeOfUnfinishedActionsCopied += static_cast<int64_t>(action->sizeCopied());
  }
}

void KWRUtilMessenging::removeUnfinishedCopyAction(KWRObjectAction* action) {
  if (KWRUtilStatistics* statistics = rep_->peers_.statistics) {
    statistics->sizeOfUnfinishedActionsCopied -= static_cast<int64_t>(action->sizeCopied());
  }
}

// --- End of the run ---

void KWRUtilMessenging::sendPreflightFinished() {}

// The action is cleared and the state set under one lock, so no dictionary shows a final state
// with an action still running.
void KWRUtilMessenging::endRun(int state) {
  {
    std::lock_guard<std::mutex> lock(rep_->actionMutex_);
    rep_->currentAction_ = nullptr;
    rep_->currentActionDescription_ = {};
    rep_->changeCounter_++;
    rep_->state_ = state;
  }
  // The next poll reads the final state, not a dictionary built while the run went on: the end
  // of the run waits for every client to have read it.
  std::lock_guard<std::mutex> lock(rep_->dictionaryMutex_);
  rep_->cachedProgress_.reset();
}

void KWRUtilMessenging::sendFinished() {
  endRun(KWRMessagingStateFinished);
}

void KWRUtilMessenging::sendStopped() {
  endRun(KWRMessagingStateStopped);
}

void KWRUtilMessenging::sendError(const KWRCopyObjectException* exception) {
  tdm::Dictionary error;
  // With no exception, the error is only {"KWRError": -1}.
  if (exception == nullptr) {
    error.set("KWRError", -1);
  } else {
    // The exception's info dictionary is the base, and keys set after it replace any of the same
    // name.
    if (const tdm::Dictionary* info = exception->getInfoDict()) error = *info;
    error.set("KWRError", exception->getKWRErrorCode());
    if (exception->getOSErrorCode() != 0) error.set("OSError", exception->getOSErrorCode());
    error.set("ErrorObjectData", tdm::Data{tdm::archive(*exception->copyError())});
  }
  {
    // Stored before endRun, so the first dictionary with the error state carries the error.
    std::lock_guard<std::mutex> lock(rep_->actionMutex_);
    rep_->error_ = std::move(error);
  }
  endRun(KWRMessagingStateError);
}

int KWRUtilMessenging::state() const {
  return rep_->state_;
}

// --- Conflicts ---

int32_t KWRUtilMessenging::handleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // A one-time answer covers one conflict only. For example, a remembered SourceOnce becomes ask
  // again, while a choice from SourceForAll to NewerForAll is returned without asking.
  int32_t choice = rep_->conflictChoice_;
  if (choice == KWRConflictSourceOnce || choice == KWRConflictDestinationOnce) {
    choice = KWRConflictAsk;
  }
  if (choice >= KWRConflictSourceForAll && choice <= KWRConflictNewerForAll) return choice;

  tdm::Dictionary information;
  // Each side's item as it is now, for a person to weigh: its size and modification date (a
  // side without its key has no item: it was deleted there).
  auto describe = [&](KWRFSObjectInfo* item, const char* key) {
    if (item == nullptr || !item->exists()) return;
    information.set(key, item->copyURL().absoluteString());
    information.set(std::string(key) + "Size", static_cast<int64_t>(item->size()));
    if (std::optional<tdm::Date> date = item->copyModificationDate()) {
      information.set(std::string(key) + "ModificationDate", *date);
    }
  };
  describe(left, "source");
  describe(right, "destination");
  // Blocks this thread for up to conflictWait seconds, or less when TIDEMARK_ALERT_WAIT_SECONDS
  // sets a lower cap.
  int32_t answer =
      makeAlert(KWRErrors::kConflictQuestion, rep_->peers_.alerts, std::move(information))
          ->waitForAlertResult(rep_->options_.conflictWait);
  // A window closed or left unanswered leaves this and every later conflict unresolved; so does
  // any answer that is not a choice (a dismissed or ignored question), which the comparison
  // would not know what to do with.
  if (answer < KWRConflictSourceOnce || answer > KWRConflictNewerForAll) {
    answer = KWRConflictLeaveAllUnresolved;
  }
  // Every answer is remembered, one-time ones included; the next call turns those back into ask.
  rep_->conflictChoice_ = answer;
  return answer;
}

int32_t KWRUtilMessenging::rememberedConflictChoice() const {
  return rep_->conflictChoice_.load();
}

void KWRUtilMessenging::setRememberedConflictChoice(int32_t choice) {
  rep_->conflictChoice_.store(choice);
}
