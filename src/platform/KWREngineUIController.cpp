/*
 * Follows a running engine from a client. A worker thread with its own run loop listens for the
 * engine's heartbeat notification, registers with the engine over a message port, polls its
 * progress on a timer and judges it gone when no sign arrives within heartbeatTimeout. The
 * engine-side state (registered_, engineAlive_, lastSign_, the timers and the notification center)
 * is touched on the worker loop; results cross to the owner's loop through post, where the alert,
 * end state and script are kept and the callbacks run. Owner requests are queued to the worker
 * with perform, while start and startPreflightFor talk to the daemon on the caller's thread.
 */
#include "platform/KWREngineUIController.h"

#include <unistd.h>

#include <algorithm>

#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWREngineMessages.h"
#include "support/Log.h"
#include "support/PropertyList.h"
#include "support/Url.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every second the watchdog compares the age of lastSign_ with heartbeatTimeout.
constexpr double kWatchdogInterval = 1.0;
// Used when heartBeatInterval() gives zero or less.
constexpr double kDefaultPollInterval = 2.0;

}  // namespace

KWREngineUIController::KWREngineUIController(tdm::RunLoop& ownerLoop)
    : KWREngineUIController(ownerLoop, Options{}) {}

KWREngineUIController::KWREngineUIController(tdm::RunLoop& ownerLoop, Options options)
    : ownerLoop_(ownerLoop), options_(std::move(options)), trustedUids_{getuid()} {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  worker_ = std::thread([this, &ready] { runWorker(&ready); });
  // Blocks until the worker has stored workerLoop_, so perform and flushRequests called right
  // after construction find a loop to use.
  started.wait();
}

KWREngineUIController::~KWREngineUIController() {
  *alive_ = false;
  stopping_ = true;
  // Stopping the loop returns from run(); with stopping_ set, the worker's while loop then exits
  // instead of running the loop again.
  if (tdm::RunLoop* loop = workerLoop_.load()) loop->stop();
  if (worker_.joinable()) worker_.join();
}

// --- The worker thread ---

void KWREngineUIController::runWorker(std::promise<void>* ready) {
  tdm::RunLoop& loop = tdm::RunLoop::current();
  workerLoop_ = &loop;
  ready->set_value();
  // run() is started again after each return or exception, so a throwing task is logged and the
  // worker keeps serving until stopping_ is set.
  while (!stopping_) {
    try {
      loop.run();
    } catch (const std::exception& e) {
      tdm::log::log("Engine client: {}", e.what());
    }
  }
  // Timers and the notification center are torn down here, on the worker thread that made them.
  if (pollTimer_) pollTimer_->invalidate();
  if (watchdog_) watchdog_->invalidate();
  center_.reset();
}

void KWREngineUIController::perform(std::function<void()> work) {
  workerLoop_.load()->perform(std::move(work));
}

void KWREngineUIController::post(std::function<void()> work) {
  // The owner's loop gets only a weak reference, so the task runs only while the controller lives
  // and its flag is still true.
  std::weak_ptr<bool> alive = alive_;
  ownerLoop_.perform([alive, work = std::move(work)] {
    auto token = alive.lock();
    if (token && *token) work();
  });
}

void KWREngineUIController::startFollowing() {
  // Both values are read on the caller's thread and copied into the worker task.
  std::string ident = this->ident();
  double interval = heartBeatInterval();
  perform([this, ident, interval] {
    ident_ = ident;
    pollInterval_ = interval > 0 ? interval : kDefaultPollInterval;
    // A second call only updates the identity and the interval; the observer and the watchdog are
    // made once.
    if (center_) return;
    tdm::RunLoop& loop = tdm::RunLoop::current();
    center_ = std::make_unique<tdm::DistributedNotificationCenter>(loop);
    center_->addObserver(KWREngineRunningNotificationName,
                         [this](const tdm::Notification&) { onHeartbeat(); });
    watchdog_ =
        loop.addTimer(kWatchdogInterval, kWatchdogInterval, [this](tdm::Timer&) { checkAlive(); });
  });
}

void KWREngineUIController::checkEngine() {
  perform([this] {
    if (!registered_ && followsEngines_ && !ident_.empty()) tryRegister();
  });
}

void KWREngineUIController::setTrustedEngineUsers(std::vector<uid_t> uids) {
  std::lock_guard<std::mutex> lock(trustedMutex_);
  trustedUids_ = std::move(uids);
}

tdm::MessagePortClient::Result KWREngineUIController::send(uint32_t identifier,
                                                           std::string_view data) const {
  tdm::MessagePortClient::Options clientOptions;
  clientOptions.folder = options_.portFolder;
  // Root is always trusted; the configured uids are appended under the mutex because
  // setTrustedEngineUsers may run on another thread.
  clientOptions.trustedServerUids = {0};
  {
    std::lock_guard<std::mutex> lock(trustedMutex_);
    clientOptions.trustedServerUids.insert(clientOptions.trustedServerUids.end(),
                                           trustedUids_.begin(), trustedUids_.end());
  }
  // Each send builds its own client from the current options and trusted uids.
  tdm::MessagePortClient client(KWREnginePortName, clientOptions);
  return client.send(identifier, data, options_.sendTimeout, options_.replyTimeout);
}

void KWREngineUIController::onHeartbeat() {
  lastSign_ = Clock::now();
  engineAlive_ = true;
  // The engine also posts its heartbeat when its run has ended and it waits for its clients to
  // read the final state: a registered client reads it now rather than at its next poll.
  if (registered_) {
    poll();
  } else if (followsEngines_ && !ident_.empty()) {
    tryRegister();
  }
}

void KWREngineUIController::tryRegister() {
  auto result = send(KWREngineMessageRegister, tdm::plist::toXml(tdm::Value(ident_)));
  // No reply: the engine's run has ended and it has nothing more to show.
  if (!result.ok()) return;
  auto url = tdm::plist::parse(result.data);
  if (!url || !url->isString()) {
    tdm::log::log("Engine client: the engine answered its registration with no script URL");
    return;
  }
  // Registration state and the poll timer stay on the worker; only the script URL goes to the
  // owner's loop.
  registered_ = true;
  lastSign_ = Clock::now();
  engineAlive_ = true;
  post([this, text = url->asString()] { onRegistered(text); });
  // A first delay of 0, so progress is read at once, then every pollInterval_ seconds.
  pollTimer_ = tdm::RunLoop::current().addTimer(0, pollInterval_, [this](tdm::Timer&) { poll(); });
}

void KWREngineUIController::poll() {
  if (!registered_) return;
  auto result = send(KWREngineMessageUpdate, tdm::plist::toXml(tdm::Value(ident_)));
  // Only a missing port counts as the engine's end here; any other failure is left to the
  // watchdog.
  if (result.status == tdm::MessagePortClient::Status::NoPort) {
    engineGone();
    return;
  }
  // A slow answer is not an absence: the watchdog decides when the engine is gone.
  if (!result.ok()) return;
  auto progress = tdm::plist::parse(result.data);
  if (!progress || !progress->isDictionary()) {
    tdm::log::log("Engine client: the engine's progress is not a dictionary");
    return;
  }
  lastSign_ = Clock::now();
  engineAlive_ = true;
  post([this, dictionary = progress->asDictionary()] { onProgress(dictionary); });
}

void KWREngineUIController::checkAlive() {
  // Nothing to watch before a heartbeat or a registration.
  if (!registered_ && !engineAlive_) return;
  // Example: with heartbeatTimeout 10 and a last sign 10.5 s ago, the engine is gone; with a
  // one-second watchdog the end is seen up to about a second after the timeout.
  if (Clock::now() - lastSign_ > std::chrono::duration<double>(options_.heartbeatTimeout)) {
    engineGone();
  }
}

void KWREngineUIController::engineGone() {
  // onEngineGone goes to the owner only when the client was registered; an engine that only sent
  // heartbeats and fell silent just resets the flags.
  bool wasRegistered = registered_;
  registered_ = false;
  engineAlive_ = false;
  if (pollTimer_) {
    pollTimer_->invalidate();
    pollTimer_.reset();
  }
  if (wasRegistered) post([this] { onEngineGone(); });
}

// --- The owner's side ---

void KWREngineUIController::onRegistered(const std::string& url) {
  endReported_ = false;
  // State 1 is also the default read from progress without a state; it is neither 3, 2 nor 0, the
  // values that end a run.
  lastState_ = 1;
  shownAlert_.clear();
  lastProgress_ = {};
  // A script the owner already set is kept; only one made from the engine's URL is marked
  // scriptFromEngine_, so _clearHeartBeat drops only that one.
  if (!runningScript_) {
    auto scriptURL = tdm::Url::fromString(url);
    if (scriptURL && scriptURL->isFileURL()) runningScript_ = KWRScript::scriptWithURL(*scriptURL);
    scriptFromEngine_ = runningScript_ != nullptr;
  }
  started();
}

void KWREngineUIController::onProgress(const tdm::Dictionary& progress) {
  lastProgress_ = progress;
  const tdm::Value& buttons = progress.get("buttonsActivation");
  setButtonPlayEnabled(buttons["play"].asBool(), buttons["pause"].asBool());
  setButtonStopEnabled(buttons["stop"].asBool());
  setButtonSkipEnabled(buttons["skip"].asBool());

  const tdm::Value& alert = progress.get("currentAlert");
  if (alert.isDictionary()) {
    const std::string& uuid = alert["uuid"].asString();
    // A new uuid replaces the shown alert, and the same uuid only updates its time. An alert whose
    // error cannot be unarchived is logged and not shown, and the earlier one stays open.
    if (uuid != shownAlert_) {
      std::string reason;
      auto error = tdm::unarchiveAs<KWRError>(alert["errorData"].asData(), &reason);
      if (error) {
        if (!shownAlert_.empty()) closeAlert();
        shownAlert_ = uuid;
        displayAlertWithError(std::move(error));
      } else {
        tdm::log::log("Engine client: an alert that cannot be read: {}", reason);
      }
    }
    if (uuid == shownAlert_) {
      double remaining = 0;
      if (alert["endDate"].isDate()) {
        // Seconds left until endDate, never below 0; 0 also when the alert has no date.
        remaining = std::max(0.0, alert["endDate"].asDate().seconds - tdm::Date::now().seconds);
      }
      setAlertTimeRemaining(remaining);
    }
  } else if (!shownAlert_.empty()) {
    shownAlert_.clear();
    closeAlert();
  }
  progressUpdated(progress);

  // A missing state reads as 1. endReported_ lets finished or error fire once per run, and
  // onRegistered clears it.
  lastState_ = static_cast<int>(progress.get("state").asInt(1));
  if (endReported_) return;
  if (lastState_ == 3) {
    endReported_ = true;
    finished(progress);
  } else if (lastState_ == 2) {
    endReported_ = true;
    error(progress);
  }
}

void KWREngineUIController::onEngineGone() {
  // A run that was stopped and ended before its error was read ends as stopped.
  if (!endReported_ && lastState_ == 0) {
    endReported_ = true;
    error(lastProgress_);
  }
  _clearHeartBeat();
}

void KWREngineUIController::finished(const tdm::Dictionary&) {}

void KWREngineUIController::error(const tdm::Dictionary&) {}

void KWREngineUIController::_clearHeartBeat() {
  if (!shownAlert_.empty()) {
    shownAlert_.clear();
    closeAlert();
  }
  if (scriptFromEngine_) {
    runningScript_.reset();
    scriptFromEngine_ = false;
  }
}

// --- Requests ---

void KWREngineUIController::pause() {
  // Requests are queued without waiting, and their reply or failure is dropped.
  perform([this] { send(KWREngineMessagePause, {}); });
}

void KWREngineUIController::resume() {
  perform([this] { send(KWREngineMessageResume, {}); });
}

void KWREngineUIController::skip() {
  perform([this] { send(KWREngineMessageSkip, {}); });
}

void KWREngineUIController::stop() {
  perform([this] { send(KWREngineMessageStop, {}); });
}

void KWREngineUIController::stopNow() {
  perform([this] { send(KWREngineMessageStopNow, {}); });
}

void KWREngineUIController::sendAlertResult(int32_t result, bool ignoreButtonChecked) {
  std::string answer = tdm::archiveValue(
      tdm::Value(tdm::Dictionary{{"result", result}, {"ignore", ignoreButtonChecked}}));
  perform([this, answer] { send(KWREngineMessageAlertAnswer, answer); });
}

void KWREngineUIController::flushRequests() {
  // Waits until an empty task has run on the worker, so every request queued before it has been
  // sent.
  workerLoop_.load()->perform([] {}, true);
}

std::optional<tdm::Array> KWREngineUIController::copyPlannedActions() {
  std::optional<tdm::Array> actions;
  // Runs on the worker and waits, so actions, captured by reference, is filled before return; any
  // failure leaves it empty.
  workerLoop_.load()->perform(
      [this, &actions] {
        auto reply = send(KWREngineMessagePreviewActions, {});
        if (reply.status != tdm::MessagePortClient::Status::Success) return;
        auto value = tdm::unarchiveValue(reply.data);
        if (value && value->isArray()) actions = value->asArray();
      },
      true);
  return actions;
}

void KWREngineUIController::changePlannedActions(const std::map<uint64_t, int>& tags) {
  tdm::Dictionary changes;
  // Keys are the indexes as decimal strings: {3: 1} becomes {"3": {"tag": 1}}.
  for (const auto& [index, tag] : tags)
    changes.set(std::to_string(index), tdm::Dictionary{{"tag", static_cast<int64_t>(tag)}});
  std::string data = tdm::archiveValue(tdm::Value(std::move(changes)));
  perform([this, data] { send(KWREngineMessageChangePreview, data); });
}

bool KWREngineUIController::start(std::shared_ptr<KWRScript> script) {
  if (!script) return false;
  // The launch goes to the daemon on the calling thread, not through the engine port; the result
  // is true only when the daemon answers true.
  auto reply = KWRDaemonCommunicationManager::sharedInstance().sendMessage(
      KWRDaemonMessageLaunchScriptAtURLString,
      tdm::Value(script->scriptFileURL().absoluteString()));
  return reply.value && reply.value->asBool();
}

bool KWREngineUIController::startPreflightFor(std::shared_ptr<KWRScript> script) {
  if (!script) return false;
  // The same daemon call as start, with the preview message.
  auto reply = KWRDaemonCommunicationManager::sharedInstance().sendMessage(
      KWRDaemonMessageLaunchPreviewAtURLString,
      tdm::Value(script->scriptFileURL().absoluteString()));
  return reply.value && reply.value->asBool();
}
