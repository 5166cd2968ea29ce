#include "engine/run/KWRMainController.h"

#include <cstdlib>
#include <exception>

#include "engine/actions/KWRActionQueue.h"
#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflight.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/reporting/KWRUtilLogsManager.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRScriptController.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

constexpr int kErrorRunFailed = 100;
constexpr int kErrorInvalidScript = 1000;
constexpr int kErrorPreviewRequested = 1050;
constexpr int kErrorStopped = 5000;
constexpr int kAlertScheduledRunForConsoleUser = 20006;
constexpr int kAlertConfirmOpticalStop = 30006;
constexpr int kAlertConfirmStop = 30013;
constexpr int kFolderInformationWeight = 3;

[[noreturn]] void raise(int number, tdm::Dictionary info = {}) {
  throw new KWRCopyObjectException(number, "", 0, std::move(info));
}

}  // namespace

void KWRStopConfirmation(KWRAlertResult result) {
  if (KWRMainController::sSharedInstance != nullptr) {
    KWRMainController::sSharedInstance->stopConfirmation(result);
  }
}

KWRMainController::KWRMainController(std::shared_ptr<KWRScript> script, unsigned char preview,
                                     KWRReasonForLaunchingScript reason,
                                     KWREngineComponents& components)
    : components_(components), script_(std::move(script)), preview_(preview != 0) {
  sSharedInstance = this;
  components_.preventIdleSleep();
  statistics_ = std::make_unique<KWRUtilStatistics>();
  scriptController_ = components_.createScriptController(script_, preview_, reason);
  tdm::Dictionary preferences = components_.userPreferencesForScript(*script_);
  messaging_ = components_.createMessaging(*script_);
  if (!preferences.get("disableTaskManager").asBool() &&
      preferences.get("launchKeepwellForScheduledScripts").asBool()) {
    std::optional<uid_t> console = components_.consoleUser();
    if (console && *console == script_->uid()) {
      makeAlert(kAlertScheduledRunForConsoleUser)->waitForAlertResult(5);
    }
  }
  KWRInterfaceButtonsActivation buttons = messaging_->buttons();
  buttons.stop = true;
  messaging_->setButtons(buttons);
  stopped_ = false;
  paused_ = false;
}

KWRMainController::~KWRMainController() {
  for (KWRPreflight* p : preflightQueue_)
    delete p;
  delete currentPreflight_.exchange(nullptr);
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

void KWRMainController::run() {
  try {
    try {
      runPhases();
    } catch (const std::exception& e) {
      // Only the copy exception may end a run; anything else is a fault reported as a failed
      // run rather than a crash.
      tdm::log::log("Unexpected failure in run: {}", e.what());
      raise(kErrorRunFailed);
    }
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    auto error = e->copyError();
    tdm::log::log("Exceptions {} ({})", error->code(), error->localizedDescription());
    if (stopped_) {
      messaging_->sendStopped();
      KWRCopyObjectException stop(kErrorStopped);
      exceptionOccured(&stop);
    } else {
      exceptionOccured(e.get());
    }
  }
  messaging_->waitForKWZInterfaceIfLaunched();
}

void KWRMainController::runPhases() {
  if (preview_) {
    auto error = KWRError::errorWithNumber(kErrorPreviewRequested);
    raise(static_cast<int>(error->code()), error->userInfo());
  }
  logsManager_ = components_.createLogsManager(script_);

  std::shared_ptr<KWRError> invalid;
  if (!script_->validate(&invalid)) {
    if (invalid) raise(static_cast<int>(invalid->code()), invalid->userInfo());
    raise(kErrorInvalidScript);
  }

  filterController_ = components_.createFilterController(script_);
  scriptController_->prepare(&preflightQueue_);
  filterController_->prepareDMGFilter();
  messaging_->displayMessageInsteadOfCurrentAction(KWRLocalizedString("Preparing script..."));
  preparing_ = false;
  components_.excludeFromVirusScanning(true);
  if (preflightQueue_.empty()) raise(kErrorInvalidScript);

  runPreflights();
  scriptController_->preflightEnded();

  if (stopped_) {
    runFinishingActions();
  } else {
    messaging_->sendPreflightFinished();
    messaging_->waitForAllActionsToBeProcessed();
    try {
      scriptController_->checkAvailableSize();
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      if (dryRun_) {
        const tdm::Dictionary* info = e->getInfoDict();
        scriptController_->addDryRunWarning(e->getKWRErrorCode(), info ? *info : tdm::Dictionary());
      } else if (!scriptController_->getIgnoreError(e->getKWRErrorCode())) {
        throw e.release();
      }
    }
    if (dryRun_) {
      finishDryRun();
      return;
    }
    if (review_ && !waitForReview()) {
      messaging_->sendStopped();
      raise(kErrorStopped);
    }
    std::unique_ptr<KWRCopyObject> copy(scriptController_->prepareCopyPhase());
    currentCopyObject_ = copy.get();
    try {
      copy->run();
    } catch (...) {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      currentCopyObject_ = nullptr;
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      currentCopyObject_ = nullptr;
    }
    copy.reset();
    scriptController_->runFinished();
  }

  components_.flushFileSystems();
  scriptController_->unmountMountedDrives();

  if (stopped_) {
    messaging_->sendStopped();
    raise(kErrorStopped);
  }
  scriptController_->finish();
  messaging_->waitForAllActionsToBeProcessed();
  logsManager_->writeSuccssfullResults();
  messaging_->sendFinished();
}

void KWRMainController::runPreflights() {
  while (!stopped_ && !preflightQueue_.empty()) {
    KWRPreflight* next = preflightQueue_.front();
    preflightQueue_.pop_front();
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      delete currentPreflight_.exchange(next);
    }
    if (scriptController_->scansWithAntivirus()) components_.excludeFromVirusScanning(false);
    try {
      next->run();
      next->stopThreads();
    } catch (...) {
      next->stopThreads();
      throw;
    }
    components_.excludeFromVirusScanning(true);
  }
  std::lock_guard<std::mutex> lock(handlerMutex_);
  delete currentPreflight_.exchange(nullptr);
}

void KWRMainController::setDryRun(bool dryRun) {
  dryRun_ = dryRun;
  scriptController_->setDryRun(dryRun);
}

void KWRMainController::setReview(bool review, double reviewWait) {
  review_ = review;
  reviewWait_ = reviewWait;
}

bool KWRMainController::waitForReview() {
  // The plan is shown in the order the copy phase will take.
  scriptController_->actionQueue().holdBackDeletionsOfCopiedContent();
  messaging_->displayMessageInsteadOfCurrentAction(
      KWRLocalizedString("Waiting for the plan to be reviewed..."));
  std::unique_lock<std::mutex> lock(reviewMutex_);
  reviewing_ = true;
  messaging_->setAskingToContinueWithPlan(true);
  // Nobody there to continue in time: nothing is done rather than everything.
  bool answered = reviewChanged_.wait_for(lock, std::chrono::duration<double>(reviewWait_),
                                          [this] { return !reviewing_ || stopped_; });
  reviewing_ = false;
  messaging_->setAskingToContinueWithPlan(false);
  if (!answered) tdm::log::log("Nobody reviewed the plan in time: the run stops");
  return answered && !stopped_;
}

void KWRMainController::finishDryRun() {
  KWRActionQueue& queue = scriptController_->actionQueue();
  // The order the copy phase would take, deletions held back behind copies included.
  queue.holdBackDeletionsOfCopiedContent();
  for (KWRObjectAction* action : queue.subQueueWithRange(0, 0)) {
    // Folder dates are put back after every folder a run walks: bookkeeping, not a change.
    if (action->weight() == kFolderInformationWeight) continue;
    logsManager_->logPlannedAction(action);
  }
  scriptController_->unmountMountedDrives();
  unregisterPowerNotificationCallbacks();
  logsManager_->setDryRun(scriptController_->dryRunWarnings());
  messaging_->waitForAllActionsToBeProcessed();
  logsManager_->writeSuccssfullResults();
  messaging_->sendFinished();
}

void KWRMainController::runFinishingActions() {
  auto& actions = scriptController_->finishingActions();
  while (!actions.empty()) {
    KWRObjectAction* action = actions.back();
    messaging_->setCurrentAction(action);
    action->run();
    actions.pop_back();
  }
}

void KWRMainController::exceptionOccured(KWRCopyObjectException* exception) {
  components_.flushFileSystems();
  if (scriptController_) scriptController_->unmountMountedDrives();
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    currentCopyObject_ = nullptr;
  }
  // A run that fails before its logs manager exists still reports its end.
  if (!logsManager_) logsManager_ = components_.createLogsManager(script_);
  if (logsManager_) logsManager_->writeExceptionResults(*exception);
  messaging_->sendError(exception);
}

void KWRMainController::flushDataAndUnmount() {
  components_.flushFileSystems();
  scriptController_->unmountMountedDrives();
}

KWRUserEventHandler* KWRMainController::currentEventHandler() {
  if (KWRCopyObject* copy = currentCopyObject_) return copy;
  return currentPreflight_;
}

void KWRMainController::pause() {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  if (KWRUserEventHandler* handler = currentEventHandler()) handler->pauseEvent();
}

void KWRMainController::resume() {
  {
    std::lock_guard<std::mutex> lock(reviewMutex_);
    reviewing_ = false;
  }
  reviewChanged_.notify_all();
  if (auto alert = KWRUtilAlert::currentAlert();
      alert && alert->errorNumber() == kAlertConfirmStop) {
    alert->setResult(1);
  }
  std::lock_guard<std::mutex> lock(handlerMutex_);
  if (KWRUserEventHandler* handler = currentEventHandler()) handler->resumeEvent();
}

void KWRMainController::skip() {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  if (KWRUserEventHandler* handler = currentEventHandler()) handler->skipEvent();
}

void KWRMainController::pauseIfNeeded() {
  // Called on the worker thread by the handler's own work, so the handler cannot be deleted
  // meanwhile; the lock must not be held while the pause blocks.
  if (KWRUserEventHandler* handler = currentEventHandler()) handler->pauseIfNeeded();
}

bool KWRMainController::isSkipped() {
  KWRUserEventHandler* handler = currentEventHandler();
  return handler != nullptr && handler->isSkipped();
}

void KWRMainController::setStopped(unsigned char stopped) {
  stopped_ = stopped != 0;
}

void KWRMainController::setPaused(unsigned char paused) {
  paused_ = paused != 0;
  KWRInterfaceButtonsActivation buttons = messaging_->buttons();
  buttons.play = paused_;
  buttons.pause = !paused_;
  messaging_->setButtons(buttons);
}

void KWRMainController::stop() {
  KWRUtilAlert::dismissCurrentAlert();
  // A second stop dismisses the confirmation, which stops the run; asking again would pause
  // a run that is already unwinding.
  if (stopped_) return;
  if (preparing_) {
    stopNow();
    return;
  }
  if (scriptController_->isOptical()) {
    if (!makeAlert(kAlertConfirmOpticalStop)->displayWithCallback(KWRStopConfirmation)) {
      stopConfirmation(1);
    }
    return;
  }
  pause();
  if (!makeAlert(kAlertConfirmStop)->displayWithCallback(KWRStopConfirmation)) {
    stopConfirmation(0);
  }
}

void KWRMainController::stopNow() {
  KWRUtilAlert::dismissCurrentAlert();
  if (scriptController_->isOptical()) {
    if (!makeAlert(kAlertConfirmOpticalStop)->displayWithCallback(KWRStopConfirmation)) {
      stopConfirmation(1);
    }
    return;
  }
  stopPath();
}

void KWRMainController::stopConfirmation(KWRAlertResult result) {
  bool stopRun = scriptController_->isOptical() ? result == 1 : result != 1;
  if (stopRun) {
    stopPath();
  } else {
    resume();
  }
}

void KWRMainController::stopPath() {
  {
    std::lock_guard<std::mutex> lock(reviewMutex_);
    if (reviewing_) {
      // The run waits for its plan's review: the stop ends it before anything is changed.
      setStopped(1);
      reviewChanged_.notify_all();
      return;
    }
  }
  // Dismissing may run an alert's callback, which may come back here: do it before locking.
  KWRUtilAlert::dismissCurrentAlert();
  std::unique_lock<std::mutex> lock(handlerMutex_);
  if (KWRUserEventHandler* handler = currentEventHandler()) {
    handler->resumeEvent();
    if (handler->stopEvent()) messaging_->sendStopped();
    return;
  }
  lock.unlock();
  KWRObjectAction* action = messaging_->copyCurrentAction();
  if (action != nullptr && action->canHandleStop()) {
    setStopped(1);
    return;
  }
  stopAndExitNow();
}

void KWRMainController::stopAndExitNow() {
  KWRCopyObjectException stop(kErrorStopped);
  exceptionOccured(&stop);
  components_.exitProcess(0);
  std::abort();  // exitProcess does not return
}
