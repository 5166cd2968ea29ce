#include "ControllerTestParts.h"

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>

#include "engine/actions/KWRObjectAction.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRCopyScriptController.h"
#include "engine/run/KWRScriptController.h"
#include "platform/RunLoop.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace controller_test {

// The loop pointer is taken on the loop's own thread. Waiting on the future makes sure loop_ is
// set before it is published as the main run loop.
MainLoopThread::MainLoopThread() {
  std::promise<tdm::RunLoop*> ready;
  thread_ = std::thread([&] {
    ready.set_value(&tdm::RunLoop::current());
    tdm::RunLoop::current().run();
  });
  loop_ = ready.get_future().get();
  KWRMainController::sMainRunLoop = loop_;
}

MainLoopThread::~MainLoopThread() {
  // Clears the main run loop only if it is still this one, so a newer loop stays registered.
  if (KWRMainController::sMainRunLoop == loop_) KWRMainController::sMainRunLoop = nullptr;
  // The loop is stopped first so the thread's run() can return and the join can end.
  loop_->stop();
  thread_.join();
}

StandInChannel::StandInChannel(RunRecord* record, Peers peers)
    : KWRUtilMessenging(std::move(peers)), record_(record) {
  // Registers this channel as the shared one; the destructor clears that only while it still
  // points here.
  sSharedInstance = this;
}

StandInChannel::~StandInChannel() {
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

KWRInterfaceButtonsActivation StandInChannel::buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buttons_;
}

void StandInChannel::setButtons(KWRInterfaceButtonsActivation buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  buttons_ = buttons;
}

void StandInChannel::setCurrentAction(KWRObjectAction* action) {
  // A null action only clears the current action; the hook sees only real actions.
  current_ = action;
  if (action != nullptr && onCurrentAction) onCurrentAction(action);
}

void StandInChannel::sendPreflightAction(KWRObjectAction* action) {
  // Without shared statistics, published actions go uncounted.
  if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
    statistics->countPublishedAction(action);
  }
}

void StandInChannel::sendCopyAction(KWRObjectAction* action) {
  KWRScriptController* controller = KWRScriptController::sSharedInstance;
  KWRCopyObjectException* error = action->getError();
  {
    // The action and its error number are recorded before any early return, so copies lists every
    // finished action even when there is no statistics object or script controller.
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->copies.emplace_back(action, error ? error->getKWRErrorCode() : 0);
  }
  // Clears the current action only if it is still this one, so a newer current action stays in
  // place.
  if (current_ == action) current_ = nullptr;
  KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance;
  if (statistics == nullptr || controller == nullptr) return;
  // Only actions the statistics report as logged reach actionFinished, and the script controller's
  // ignored error numbers decide which errors are ignored.
  bool keep = statistics->countFinishedAction(
      action, [controller](int32_t number) { return controller->getIgnoreError(number); });
  if (keep) controller->actionFinished(action);
}

void StandInChannel::sendFinished() {
  state_ = KWRMessagingStateFinished;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->finished++;
}

void StandInChannel::sendStopped() {
  state_ = KWRMessagingStateStopped;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->stopped++;
}

void StandInChannel::sendError(const KWRCopyObjectException* exception) {
  state_ = KWRMessagingStateError;
  std::lock_guard<std::mutex> lock(record_->mutex);
  // A null exception is recorded as -1; errorInfo keeps the info dictionary of the latest error
  // that had one.
  record_->sentErrors.push_back(exception ? exception->getKWRErrorCode() : -1);
  if (exception && exception->getInfoDict()) record_->errorInfo = *exception->getInfoDict();
}

void RecordingLogs::writeSuccssfullResults() {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->successes++;
}

void RecordingLogs::writeExceptionResults(const KWRCopyObjectException& exception) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->loggedFailures.push_back(exception.getKWRErrorCode());
}

std::unique_ptr<KWRUtilMessenging> ControllerComponents::createMessaging(
    const KWRScript& script, KWRUtilMessenging::Peers peers) {
  if (channel_.real) return std::make_unique<KWRUtilMessenging>(script, std::move(peers));
  auto channel = std::make_unique<StandInChannel>(record_, std::move(peers));
  channel->onCurrentAction = channel_.onCurrentAction;
  return channel;
}

void ControllerComponents::flushFileSystems(const std::vector<std::string>& roots) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->flushes.push_back(roots);
}

std::unique_ptr<KWRScriptController> ControllerComponents::createScriptController(
    std::shared_ptr<KWRScript> script, bool preview, KWRReasonForLaunchingScript reason,
    KWRRunServices services) {
  return KWRCopyScriptController(std::move(script), preview, reason, std::move(services));
}

std::unique_ptr<KWRUtilLogsManager> ControllerComponents::createLogsManager(
    std::shared_ptr<KWRScript>) {
  return std::make_unique<RecordingLogs>(record_);
}

std::unique_ptr<KWRUtilFilterController> ControllerComponents::createFilterController(
    std::shared_ptr<KWRScript> script) {
  return std::make_unique<KWRUtilFilterController>(
      std::move(script), [](const KWRFileSystemObject& descriptor) -> KWRFSObjectInfo* {
        return KWRScriptController::sSharedInstance->copyObjectInfoForFSObject(descriptor.clone(),
                                                                               true, true);
      });
}

void ControllerComponents::exitProcess(int status) {
  // Throws instead of ending the process, carrying the status in the message.
  throw std::runtime_error("the run tried to end the process with status " +
                           std::to_string(status));
}

ControllerRun::ControllerRun(std::shared_ptr<KWRScript> script, tdm::Dictionary ownerPreferences,
                             bool preview, RunChannel channel)
    : components_(&record, std::move(ownerPreferences), std::move(channel)) {
  // main_ is built after record, loop_ and components_, which are declared in that order, so the
  // main run loop is already registered and the record already exists.
  main_ = std::make_unique<KWRMainController>(std::move(script), preview ? 1 : 0,
                                              KWRReasonUserInterface, components_);
}

ControllerRun::~ControllerRun() {
  // Dismisses any alert still shown so a run waiting on it can go on. It then joins the worker
  // before freeing the main controller the worker uses, and clears the hard link correspondence
  // last, once the run is over.
  KWRUtilAlert::dismissCurrentAlert();
  join();
  main_.reset();
  KWRFSObjectInfoClearHardLinkCorrespondance();
}

void ControllerRun::start() {
  // The run goes on the worker thread while tests answer alerts from their own thread, then call
  // join to wait.
  worker_ = std::thread([this] { main_->run(); });
}

void ControllerRun::join() {
  // Joins only a worker that was started and not yet joined, so the destructor can call this after
  // a test already did.
  if (worker_.joinable()) worker_.join();
}

double secondsLeft(const KWRUtilAlert& alert) {
  tdm::Dictionary properties = alert.copyPropertyListValue();
  if (!properties.has("endDate")) return -1;
  // For an end date 60 seconds ahead this gives about 60, the seconds still left to wait.
  return properties.get("endDate").asDate().seconds - tdm::Date::now().seconds;
}

void writeFiles(const std::string& folder, const std::string& prefix, int count) {
  for (int i = 0; i < count; i++) {
    // Each stream is a temporary, so each file is closed before the next is written. Prefix "f"
    // with count 2 writes f0 holding "content 0" and f1 holding "content 1".
    std::ofstream(folder + "/" + prefix + std::to_string(i)) << "content " << i;
  }
}

std::shared_ptr<KWRScript> backupScript(const std::string& file,
                                        const std::vector<std::string>& sources,
                                        const std::string& destination) {
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  std::vector<std::shared_ptr<KWRFileSystemObject>> descriptors;
  for (const std::string& source : sources)
    descriptors.push_back(KWRLocalFileSystemObject::withPath(source));
  script->setSources(descriptors);
  script->setDestination(KWRLocalFileSystemObject::withPath(destination));
  std::string error;
  // The script is saved before it is returned; a failed save throws with the writer's error text.
  if (!script->writeToURL(tdm::Url::fileURL(file), &error)) {
    throw std::runtime_error("cannot save " + file + ": " + error);
  }
  return script;
}

}  // namespace controller_test
