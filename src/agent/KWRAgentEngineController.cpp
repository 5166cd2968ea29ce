/*
 * Implements the engine channel's hooks for the agent. Progress hooks update progress_ and the
 * time estimator, and refreshWindow then pushes progress_ to the task-manager window and emits
 * progressChanged. Question hooks route each engine error by code to one of several handlers: a
 * conflict window, a mount, a sound, an opened item, or a generic alert panel. Every handler that
 * answers does so through sendAlertResult. currentError_, soundRequest_ and alertTimeRemaining_
 * are shared by the question methods. Clearing the heartbeat, meaning the engine is gone, hides
 * the window and closes any open question.
 */
#include "agent/KWRAgentEngineController.h"

#include <chrono>

#include "platform/KWRUserInterfaceProcessManager.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

// The engine's question codes that this controller handles itself, each with its own case below.
constexpr int64_t kAlertLaunchApplication = KWRErrors::kScheduledRunForConsoleUser;
constexpr int64_t kAlertConflict = KWRErrors::kConflictQuestion;
constexpr int64_t kAlertPlaySound = KWRErrors::kPlaySound;
constexpr int64_t kAlertMountItem = KWRErrors::kVolumeNotReachable;
constexpr int64_t kAlertOpenItem = KWRErrors::kOpenItem;

// A missing or empty string yields an empty QUrl.
QUrl urlOf(const tdm::Value& text) {
  return QUrl(QString::fromStdString(text.asString()));
}

// Uses the steady clock, so changes to the wall clock do not disturb the remaining-time estimate.
double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

KWRAgentEngineController::KWRAgentEngineController(tdm::RunLoop& loop, Settings settings,
                                                   QObject* parent)
    : QObject(parent),
      KWREngineUIController(loop, settings.channel),
      settings_(std::move(settings)),
      items_(settings_.items) {}

KWRAgentEngineController::~KWRAgentEngineController() {
  if (alert_) delete alert_.data();
  if (conflicts_) delete conflicts_.data();
}

bool KWRAgentEngineController::showsProgressWindow() const {
  // An injected setting takes precedence. Otherwise the window is hidden while the interface
  // process runs, or when the user's "disableTaskManager" preference is true.
  if (settings_.showsProgressWindow) return settings_.showsProgressWindow();
  if (KWRUserInterfaceProcessManager::sharedInstance().isUILaunched()) return false;
  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  return !daemon.currentUserPreferences().get("disableTaskManager").asBool();
}

void KWRAgentEngineController::started() {
  KWREngineUIController::started();
  // Progress and the estimator are reset per run, so the previous run's rate cannot skew the new
  // estimate.
  progress_ = {};
  estimator_ = {};
  if (showsProgressWindow()) {
    // The window is built once and reused for later runs, so its buttons are connected only once.
    if (!progressWindow_) {
      progressWindow_ = std::make_unique<KWRTaskManagerWindow>();
      connect(progressWindow_.get(), &KWRTaskManagerWindow::playPressed, this,
              [this] { playScript(); });
      connect(progressWindow_.get(), &KWRTaskManagerWindow::pausePressed, this,
              [this] { pauseScript(); });
      connect(progressWindow_.get(), &KWRTaskManagerWindow::skipPressed, this,
              [this] { skipScript(); });
      connect(progressWindow_.get(), &KWRTaskManagerWindow::stopPressed, this,
              [this] { stopScript(); });
    }
    progressWindow_->setScriptName(
        QString::fromStdString(runningScript() ? runningScript()->name() : std::string()));
    // The current progress is pushed before showing, so the window never opens with the previous
    // run's figures.
    refreshWindow();
    progressWindow_->show();
    progressWindow_->raise();
    progressWindow_->activateWindow();
  }
  emit runStarted();
}

void KWRAgentEngineController::refreshWindow() {
  if (progressWindow_) progressWindow_->showProgress(progress_);
  emit progressChanged();
}

// The button setters only change progress_. They reach the window on the next refreshWindow.
void KWRAgentEngineController::setButtonPlayEnabled(bool play, bool pause) {
  progress_.playAllowed = play;
  progress_.pauseAllowed = pause;
}

void KWRAgentEngineController::setButtonStopEnabled(bool enabled) {
  progress_.stopAllowed = enabled;
}

void KWRAgentEngineController::setButtonSkipEnabled(bool enabled) {
  progress_.skipAllowed = enabled;
}

void KWRAgentEngineController::progressUpdated(const tdm::Dictionary& dictionary) {
  tdm::RunProgress run = tdm::RunProgress::fromDictionary(dictionary);
  estimator_.add(monotonicNow(), run);
  progress_.numberOfFileToCopy = static_cast<uint64_t>(run.itemsTotal);
  progress_.numberOfFileCopied = static_cast<uint64_t>(run.itemsDone);
  progress_.sizeToCopy = static_cast<uint64_t>(run.bytesTotal);
  progress_.sizeCopied = static_cast<uint64_t>(run.bytesDone);
  progress_.numberOfFileScanned = static_cast<uint64_t>(run.scanned);
  // The fraction is scaled to a percentage: 0.25 gives 25.
  progress_.percentageCompleted = run.fraction * 100;
  // The engine's last steps after the copy (unmounting, post-run work) have no known end either,
  // but once the run has ended the window shows where it ended.
  progress_.progressShouldBeIndeterminate = run.comparing && run.state == 1;
  progress_.displayedMessage = run.message;
  // No remaining time is shown while comparing, because the estimator's rate does not apply then.
  progress_.timeRemainingString =
      run.comparing ? std::string() : AgentProgress::timeRemainingText(estimator_.remaining());
  refreshWindow();
}

void KWRAgentEngineController::finished(const tdm::Dictionary& results) {
  KWREngineUIController::finished(results);
  // The agent controller reads state 3 as "finished".
  emit runEnded(3);
}

void KWRAgentEngineController::error(const tdm::Dictionary& results) {
  KWREngineUIController::error(results);
  // A missing "state" gives 0, which the agent controller reports as "stopped".
  emit runEnded(static_cast<int>(results.get("state").asInt(0)));
}

void KWRAgentEngineController::_clearHeartBeat() {
  KWREngineUIController::_clearHeartBeat();
  if (progressWindow_) progressWindow_->hide();
  closeAlert();
  emit engineGone();
}

// --- Questions ---

void KWRAgentEngineController::displayAlertWithError(std::shared_ptr<KWRError> error) {
  // Each new question voids a pending sound answer, so a late playback callback finds a mismatch
  // and sends nothing.
  soundRequest_.reset();
  switch (error->code()) {
    case kAlertLaunchApplication:
      // The main interface application is not part of this system: there is nothing to
      // launch, and the engine expects no answer.
      tdm::log::log("Agent: no interface application to launch for a scheduled run");
      return;
    case kAlertConflict: {
      // Any earlier conflict window is removed first, so at most one is connected.
      dropConflictWindow();
      currentError_ = error;
      const tdm::Dictionary& info = error->userInfo();
      conflicts_ = KWRConflictsController::conflictControllerForSource(
          QString::fromStdString(info.get("source").asString()),
          QString::fromStdString(info.get("destination").asString()));
      connect(conflicts_.data(), &KWRConflictsController::conflictResolved, this,
              [this](int value) { conflictFinished(value); });
      conflicts_->show();
      conflicts_->raise();
      conflicts_->activateWindow();
      emit alertShown();
      return;
    }
    case kAlertMountItem: {
      auto item = tdm::unarchiveAs<KWRFileSystemObject>(error->userInfo().get("itemData").asData());
      if (item && !item->mount()) {
        tdm::log::log("Agent: cannot mount {}", item->name());
      }
      // Answers 0 in every case: mounted, failed to mount, or the item could not be decoded.
      sendAlertResult(0, false);
      return;
    }
    case kAlertPlaySound:
      soundRequest_ = error;
      // The callback keeps the request alive through its own copy of the shared pointer, and
      // answers only if that same request is still pending.
      items_.playSound(urlOf(error->userInfo().get("soundURL")), [this, error](int32_t result) {
        if (soundRequest_ != error) return;
        soundRequest_.reset();
        sendAlertResult(result, false);
      });
      return;
    case kAlertOpenItem:
      // Unlike a sound, an open-item answer is sent whenever its callback runs, with no check that
      // the question is still current.
      items_.openItem(urlOf(error->userInfo().get("itemURL")), runningScript().get(),
                      static_cast<int32_t>(error->code()),
                      [this](int32_t result) { sendAlertResult(result, false); });
      return;
    default:
      break;
  }
  // A repeated question with the same code while its panel is still open is ignored, so the panel
  // and its countdown stay as they are.
  if (currentError_ && currentError_->code() == error->code() && alert_) return;
  closeAlert();
  currentError_ = error;
  alert_ = new KWRAlertPanel(error);
  connect(alert_.data(), &KWRAlertPanel::answered, this,
          [this](int choice, bool ignore) { alertDidEnd(choice, ignore); });
  // Applies a countdown that may have arrived before the panel existed.
  alert_->setTimeRemaining(alertTimeRemaining_);
  alert_->show();
  alert_->raise();
  alert_->activateWindow();
  emit alertShown();
}

void KWRAgentEngineController::setAlertTimeRemaining(double seconds) {
  // Only a repeated zero is skipped; any non-zero value is always applied and reported.
  if (seconds == alertTimeRemaining_ && seconds == 0) return;
  alertTimeRemaining_ = seconds;
  if (alert_) alert_->setTimeRemaining(seconds);
  emit progressChanged();
}

void KWRAgentEngineController::alertDidEnd(int choiceIndex, bool ignoreChecked) {
  currentError_.reset();
  // The first choice answers 0 and the second 1; any further one is no answer.
  if (choiceIndex == 0 || choiceIndex == 1) sendAlertResult(choiceIndex, ignoreChecked);
  if (alert_) {
    // Disconnecting before deleteLater keeps a queued click from answering twice.
    alert_->disconnect(this);
    alert_->hide();
    alert_->deleteLater();
    alert_.clear();
  }
  alertTimeRemaining_ = 0;
  emit alertClosed();
}

void KWRAgentEngineController::conflictFinished(int value) {
  currentError_.reset();
  sendAlertResult(value, false);
  dropConflictWindow();
  emit alertClosed();
  // conflictResolved makes the agent controller go on with its error queue.
  emit conflictResolved();
}

void KWRAgentEngineController::dropConflictWindow() {
  if (!conflicts_) return;
  conflicts_->disconnect(this);
  conflicts_->hide();
  conflicts_->deleteLater();
  conflicts_.clear();
}

// alertClosed is emitted once for each thing closed (a pending sound, a conflict window, an alert
// panel), so it can fire up to three times, or not at all.
void KWRAgentEngineController::closeAlert() {
  currentError_.reset();
  if (soundRequest_) {
    soundRequest_.reset();
    emit alertClosed();
  }
  alertTimeRemaining_ = 0;
  if (conflicts_) {
    dropConflictWindow();
    emit alertClosed();
  }
  if (alert_) {
    alert_->disconnect(this);
    alert_->hide();
    alert_->deleteLater();
    alert_.clear();
    emit alertClosed();
  }
}
