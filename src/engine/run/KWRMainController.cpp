#include "engine/run/KWRMainController.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <thread>

#include "engine/actions/KWRActionQueue.h"
#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflight.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilLogsManager.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRScriptController.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

constexpr int kFolderInformationWeight = 3;

[[noreturn]] void raise(int number, tdm::Dictionary info = {}) {
  throw new KWRCopyObjectException(number, "", 0, std::move(info));
}

// Where a local object is; empty for any other.
std::string localPath(KWRFSObjectInfo* object) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(object);
  std::string path;
  if (local == nullptr || !local->getFileSystemRepresentation(&path)) return {};
  return path;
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
    : components_(components),
      script_(std::move(script)),
      preview_(preview != 0),
      statistics_(std::make_unique<KWRUtilStatistics>()),
      runState_(statistics_.get()) {
  sSharedInstance = this;
  components_.preventIdleSleep();
  // The shared instances of the run's surroundings are read here, once; the parts are given
  // what they need.
  KWRRunServices services;
  services.control = &runState_;
  services.stopRun = [this] { setStopped(1); };
  services.alertShown = [this] { components_.launchAgentIfOwnerAtConsole(); };
  services.ownerPreferences = [this](const KWRScript& owned) {
    return components_.userPreferencesForScript(owned);
  };
  services.statistics = statistics_.get();
  services.discs = KWRReadOnlyDatabaseManager::sSharedInstance;
  services.mainRunLoop = sMainRunLoop;
  scriptController_ = components_.createScriptController(script_, preview_, reason, services);
  tdm::Dictionary preferences = components_.userPreferencesForScript(*script_);
  KWRUtilMessenging::Peers peers;
  peers.commands = this;
  peers.ledger = scriptController_.get();
  peers.statistics = statistics_.get();
  // Finished actions reach the channel only once the run is under way, after the log exists.
  peers.logAction = [this](KWRObjectAction* action) {
    if (logsManager_) logsManager_->logAction(action);
  };
  peers.alerts = alertContext();
  messaging_ = components_.createMessaging(*script_, std::move(peers));
  scriptController_->setChannel(messaging_.get());
  if (!preferences.get("disableTaskManager").asBool() &&
      preferences.get("launchKeepwellForScheduledScripts").asBool()) {
    std::optional<uid_t> console = components_.consoleUser();
    if (console && *console == script_->uid()) {
      makeAlert(KWRErrors::kScheduledRunForConsoleUser, alertContext())->waitForAlertResult(5);
    }
  }
  KWRInterfaceButtonsActivation buttons = messaging_->buttons();
  buttons.stop = true;
  messaging_->setButtons(buttons);
}

KWRAlertContext KWRMainController::alertContext() {
  return {scriptController_.get(), [this] { components_.launchAgentIfOwnerAtConsole(); }};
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
      raise(KWRErrors::kRunFailed);
    }
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    auto error = e->copyError();
    tdm::log::log("Exceptions {} ({})", error->code(), error->localizedDescription());
    if (isStopped()) {
      messaging_->sendStopped();
      KWRCopyObjectException stop(KWRErrors::kStopped);
      exceptionOccured(&stop);
    } else {
      exceptionOccured(e.get());
    }
  }
  messaging_->waitForKWZInterfaceIfLaunched();
}

void KWRMainController::runPhases() {
  if (preview_) {
    auto error = KWRError::errorWithNumber(KWRErrors::kPreviewRequested);
    raise(static_cast<int>(error->code()), error->userInfo());
  }
  logsManager_ = components_.createLogsManager(script_);

  std::shared_ptr<KWRError> invalid;
  if (!script_->validate(&invalid)) {
    if (invalid) raise(static_cast<int>(invalid->code()), invalid->userInfo());
    raise(KWRErrors::kInvalidScript);
  }

  filterController_ = components_.createFilterController(script_);
  scriptController_->setFilterController(filterController_.get());
  scriptController_->prepare(&preflightQueue_);
  rememberRoots();
  filterController_->prepareDMGFilter();
  messaging_->displayMessageInsteadOfCurrentAction(KWRLocalizedString("Preparing script..."));
  preparing_ = false;
  components_.excludeFromVirusScanning(true);
  if (preflightQueue_.empty()) raise(KWRErrors::kInvalidScript);

  runPreflights();
  // Between the phases as well as inside them, a pause (or a stop waiting for its confirmation)
  // holds the run: nothing is asked, checked or changed until the user resumes. A stopped run
  // asks nothing more.
  if (runState_.pauseIfNeeded()) scriptController_->preflightEnded();

  bool goOn = runState_.pauseIfNeeded();
  if (goOn) {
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
    goOn = runState_.pauseIfNeeded();
    if (goOn && review_) goOn = waitForReview();
  }
  if (goOn) {
    runCopyPhase();
  } else {
    runFinishingActions();
  }

  flushWrittenFileSystems();
  scriptController_->unmountMountedDrives();

  // The steps after a run (an application to open, a chained script, sleep or shut down) wait
  // for a paused run too.
  if (!runState_.pauseIfNeeded()) {
    messaging_->sendStopped();
    raise(KWRErrors::kStopped);
  }
  // A restart or power-off the run asks for itself (its post-run action) must not stop it.
  unregisterPowerNotificationCallbacks();
  scriptController_->finish();
  messaging_->waitForAllActionsToBeProcessed();
  logsManager_->writeSuccssfullResults();
  messaging_->sendFinished();
}

void KWRMainController::runPreflights() {
  while (!preflightQueue_.empty() && runState_.pauseIfNeeded()) {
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
  messaging_->setAskingToContinueWithPlan(true);
  // The run-wide pause: resuming continues, a stop ends the run before anything is changed.
  pause();
  // Nobody there to continue in time: nothing is done rather than everything.
  std::mutex limitMutex;
  std::condition_variable limitChanged;
  bool reviewed = false;
  std::thread limit([&] {
    std::unique_lock<std::mutex> lock(limitMutex);
    if (!limitChanged.wait_for(lock, std::chrono::duration<double>(reviewWait_),
                               [&] { return reviewed; })) {
      tdm::log::log("Nobody reviewed the plan in time: the run stops");
      stopPath();
    }
  });
  bool goOn = runState_.pauseIfNeeded();
  {
    std::lock_guard<std::mutex> lock(limitMutex);
    reviewed = true;
  }
  limitChanged.notify_all();
  limit.join();
  messaging_->setAskingToContinueWithPlan(false);
  return goOn;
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

void KWRMainController::runCopyPhase() {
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
  // What follows the copy (removing copied sources, compressing an image) waits while paused;
  // it runs after a stop too, and stops its deletions itself.
  runState_.pauseIfNeeded();
  scriptController_->runFinished();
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

void KWRMainController::rememberRoots() {
  std::lock_guard<std::mutex> lock(rootsMutex_);
  for (KWRPreflight* preflight : preflightQueue_) {
    std::string source = localPath(preflight->sourceRoot());
    std::string destination = localPath(preflight->destinationRoot());
    if (!source.empty()) sourceRoots_.push_back(source);
    if (!destination.empty()) destinationRoots_.push_back(destination);
  }
}

void KWRMainController::flushWrittenFileSystems() {
  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> lock(rootsMutex_);
    roots = destinationRoots_;
    // A synchronisation writes both sides; a backup that moves its items deletes them from the
    // source.
    bool sourcesChange = script_->kind() == KWRScriptKind::Synchronize ||
                         (script_->kind() == KWRScriptKind::Backup &&
                          script_->backupOptions().deleteSucessfullyCopiedItems());
    if (sourcesChange) roots.insert(roots.end(), sourceRoots_.begin(), sourceRoots_.end());
  }
  components_.flushFileSystems(roots);
}

void KWRMainController::exceptionOccured(KWRCopyObjectException* exception) {
  flushWrittenFileSystems();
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
  flushWrittenFileSystems();
  scriptController_->unmountMountedDrives();
}

KWRUserEventHandler* KWRMainController::currentEventHandler() {
  if (KWRCopyObject* copy = currentCopyObject_) return copy;
  return currentPreflight_;
}

void KWRMainController::pause() {
  setPaused(1);
}

void KWRMainController::resume() {
  if (auto alert = KWRUtilAlert::currentAlert();
      alert && alert->errorNumber() == KWRErrors::kConfirmStop) {
    alert->setResult(1);
  }
  setPaused(0);
}

void KWRMainController::skip() {
  runState_.skip();
  publishPauseButtons();
}

bool KWRMainController::pauseIfNeeded() {
  return runState_.pauseIfNeeded();
}

bool KWRMainController::isSkipped() {
  return runState_.isSkipped();
}

void KWRMainController::setStopped(unsigned char stopped) {
  if (stopped == 0 || !runState_.stop()) return;
  publishPauseButtons();
  // Workers waiting on the run state are awake already; the handler wakes its own waits.
  std::lock_guard<std::mutex> lock(handlerMutex_);
  if (KWRUserEventHandler* handler = currentEventHandler()) handler->runStopped();
}

void KWRMainController::setPaused(unsigned char paused) {
  if (paused != 0) {
    runState_.pause();
  } else {
    runState_.resume();
  }
  publishPauseButtons();
}

void KWRMainController::publishPauseButtons() {
  bool paused = runState_.isPaused();
  KWRInterfaceButtonsActivation buttons = messaging_->buttons();
  buttons.play = paused;
  buttons.pause = !paused;
  messaging_->setButtons(buttons);
}

void KWRMainController::stop() {
  // A second stop dismisses the confirmation, which stops the run; asking again would pause
  // a run that is already unwinding.
  if (isStopped()) {
    KWRUtilAlert::dismissCurrentAlert();
    return;
  }
  if (preparing_) {
    stopNow();
    return;
  }
  // The mass-deletion question offers to stop already: stop pressed while it is shown is that
  // answer, with nothing to confirm. Stopped before the question goes away, so that the worker
  // waiting for it wakes to a stopped run and deletes nothing.
  if (auto shown = KWRUtilAlert::currentAlert();
      shown && shown->errorNumber() == KWRErrors::kMassDeletionQuestion) {
    stopPath();
    return;
  }
  if (scriptController_->isOptical()) {
    KWRUtilAlert::dismissCurrentAlert();
    if (!makeAlert(KWRErrors::kConfirmOpticalStop, alertContext())
             ->displayWithCallback(KWRStopConfirmation)) {
      stopConfirmation(1);
    }
    return;
  }
  // Held before any other question in front of the run goes away: the worker waiting for that
  // answer must not go on while the user is asked to confirm the stop.
  pause();
  KWRUtilAlert::dismissCurrentAlert();
  if (isStopped()) return;  // the dismissed question was a stop confirmation
  if (!makeAlert(KWRErrors::kConfirmStop, alertContext())
           ->displayWithCallback(KWRStopConfirmation)) {
    stopConfirmation(0);
  }
}

void KWRMainController::stopNow() {
  if (scriptController_->isOptical()) {
    KWRUtilAlert::dismissCurrentAlert();
    if (!makeAlert(KWRErrors::kConfirmOpticalStop, alertContext())
             ->displayWithCallback(KWRStopConfirmation)) {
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
  // Stopped before anything is woken: a worker held by a pause, or waiting for the answer to a
  // question, sees the stop when it wakes and starts nothing more.
  setStopped(1);
  // Dismissing may run an alert's callback, which may come back here.
  KWRUtilAlert::dismissCurrentAlert();
  bool handled;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handled = currentEventHandler() != nullptr;
  }
  if (handled) {
    messaging_->sendStopped();
    return;
  }
  // Between phases the worker sees the stop at its next step. While the run is being prepared
  // it may be waiting for a volume or mounting one, and nothing of the run exists yet that
  // would unwind: the run ends here, unless the current action notices stops itself.
  if (!preparing_) return;
  KWRObjectAction* action = messaging_->copyCurrentAction();
  if (action != nullptr && action->canHandleStop()) return;
  stopAndExitNow();
}

void KWRMainController::stopAndExitNow() {
  KWRCopyObjectException stop(KWRErrors::kStopped);
  exceptionOccured(&stop);
  components_.exitProcess(0);
  std::abort();  // exitProcess does not return
}
