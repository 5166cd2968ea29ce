/*
 * Records what a copy run reports and supplies the factory hooks that let a test drive a whole run
 * through the main controller. RecordingMessaging appends each current action, each reported
 * action with its error number, and each unfinished add and remove to lists guarded by its own
 * mutex. Finished, stopped and error notices set its atomic state and, when a shared record was
 * given, update that record under the record's mutex. ActionsComponents builds the messaging
 * channel, the script controller and its CountingDestination, and keeps raw pointers to them so a
 * test can still reach them after ownership passes to the caller.
 */
#include "ActionTestParts.h"

#include <filesystem>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace actions_test {

KWRInterfaceButtonsActivation RecordingMessaging::buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buttons_;
}

void RecordingMessaging::setButtons(KWRInterfaceButtonsActivation buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  buttons_ = buttons;
}

// current_ is atomic, so it is set without the lock. The callback runs after the lock is released,
// so it may call the accessors below without deadlocking on the non-recursive mutex.
void RecordingMessaging::setCurrentAction(KWRObjectAction* action) {
  current_ = action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentActions_.push_back(action);
  }
  if (onCurrentAction) onCurrentAction(action);
}

void RecordingMessaging::sendCopyAction(KWRObjectAction* action) {
  // The error is read before locking and recorded as 0 when the action carries none.
  KWRCopyObjectException* error = action->getError();
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back({action, error ? error->getKWRErrorCode() : 0});
  // current_ is cleared only if the reported action is still the current one, so reporting an
  // older action leaves a newer current action in place.
  if (current_ == action) current_ = nullptr;
}

void RecordingMessaging::addUnfinishedCopyAction(KWRObjectAction* action) {
  std::lock_guard<std::mutex> lock(mutex_);
  unfinishedAdded_.push_back(action);
}

void RecordingMessaging::removeUnfinishedCopyAction(KWRObjectAction* action) {
  std::lock_guard<std::mutex> lock(mutex_);
  unfinishedRemoved_.push_back(action);
}

void RecordingMessaging::sendFinished() {
  // The state changes even when there is no record; with a null record, that is the only effect.
  state_ = KWRMessagingStateFinished;
  if (!record_) return;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->finishedCount++;
}

void RecordingMessaging::sendStopped() {
  state_ = KWRMessagingStateStopped;
  if (!record_) return;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->stoppedCount++;
}

void RecordingMessaging::sendError(const KWRCopyObjectException* exception) {
  state_ = KWRMessagingStateError;
  if (!record_) return;
  std::lock_guard<std::mutex> lock(record_->mutex);
  // A null exception is recorded as -1, so it is not confused with a real error number.
  record_->sentErrors.push_back(exception != nullptr ? exception->getKWRErrorCode() : -1);
}

// Returns a copy taken under the lock, so a test can read it while the worker thread keeps
// appending.
std::vector<Report> RecordingMessaging::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::vector<KWRObjectAction*> RecordingMessaging::currentActions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentActions_;
}

std::vector<KWRObjectAction*> RecordingMessaging::unfinishedAdded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unfinishedAdded_;
}

std::vector<KWRObjectAction*> RecordingMessaging::unfinishedRemoved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unfinishedRemoved_;
}

ActionsScriptController::ActionsScriptController(std::shared_ptr<KWRScript> script,
                                                 KWRFSObjectInfo* destination,
                                                 KWRRunServices services)
    : KWRScriptController(nullptr, false, KWRReasonUserWithoutTaskManager, std::move(services)) {
  script_ = std::move(script);
  setDestination(destination);
  // Registers this controller as the shared instance; the destructor clears the registration only
  // while it still points here, so it never undoes a newer controller's registration.
  sSharedInstance = this;
}

ActionsScriptController::~ActionsScriptController() {
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

void ActionsScriptController::prepare(std::deque<KWRPreflight*>* preflights) {
  preflights->push_back(new spine::TestPreflight(runContext()));
}

std::unique_ptr<ProbeAction> failingAction(int errorNumber) {
  // Throws a heap pointer, not a value, so whoever catches it must delete it.
  return std::make_unique<ProbeAction>(
      [errorNumber](ProbeAction&) { throw new KWRCopyObjectException(errorNumber); });
}

ActionsComponents::ActionsComponents(spine::Record* record, std::string destinationPath,
                                     std::function<void(ActionsScriptController&)> fill)
    : record_(record), destinationPath_(std::move(destinationPath)), fill_(std::move(fill)) {}

std::unique_ptr<KWRUtilMessenging> ActionsComponents::createMessaging(
    const KWRScript&, KWRUtilMessenging::Peers peers) {
  auto channel = std::make_unique<RecordingMessaging>(record_, std::move(peers));
  // The raw pointer stays valid only as long as the returned owner keeps the channel alive.
  messaging = channel.get();
  KWRUtilMessenging::sSharedInstance = channel.get();
  return channel;
}

std::unique_ptr<KWRScriptController> ActionsComponents::createScriptController(
    std::shared_ptr<KWRScript> script, bool, KWRReasonForLaunchingScript, KWRRunServices services) {
  // The new destination is handed to the controller, which takes over its reference; this raw copy
  // is only for reading the finished count.
  destination = new CountingDestination(destinationPath_);
  auto controller = std::make_unique<ActionsScriptController>(std::move(script), destination,
                                                              std::move(services));
  // fill_ runs before the controller is returned, so the test's actions are queued before the main
  // controller uses it.
  if (fill_) fill_(*controller);
  return controller;
}

std::unique_ptr<KWRUtilLogsManager> ActionsComponents::createLogsManager(
    std::shared_ptr<KWRScript>) {
  return std::make_unique<spine::TestLogsManager>(record_);
}

std::unique_ptr<KWRUtilFilterController> ActionsComponents::createFilterController(
    std::shared_ptr<KWRScript> script) {
  return std::make_unique<KWRUtilFilterController>(std::move(script));
}

void ActionsComponents::exitProcess(int status) {
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->exitCalled = true;
  }
  // Throws after setting the flag, never returning, which keeps the [[noreturn]] promise without
  // ending the test process.
  throw spine::ExitCalled{status};
}

std::shared_ptr<KWRScript> savedBackupScript(const std::string& root) {
  // create_directories succeeds when the folders already exist and throws if they cannot be made.
  std::filesystem::create_directories(root + "/source");
  std::filesystem::create_directories(root + "/destination");
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setSources({KWRLocalFileSystemObject::withPath(root + "/source")});
  script->setDestination(KWRLocalFileSystemObject::withPath(root + "/destination"));
  std::string error;
  // Any write failure gives nullptr; the error text is dropped.
  if (!script->writeToURL(tdm::Url::fileURL(root + "/script.kwzscript"), &error)) return nullptr;
  return script;
}

}  // namespace actions_test
