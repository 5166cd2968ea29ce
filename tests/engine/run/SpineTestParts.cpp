/*
 * Defines the spine test parts. The main controller creates them through TestComponents, and each
 * part appends what it was asked to do to one shared Record, under that Record's mutex, so a test
 * can check the order and the counts once the run is over. Gates let the test hold the run's
 * thread: preflights and controller phases stop on the phase gate at fixed SpinePhasePoint
 * numbers, and the copy object stops on the copy gate once per item, at that item's index.
 * exitProcess throws ExitCalled instead of ending the process.
 */
#include "SpineTestParts.h"

#include <chrono>
#include <filesystem>

#include "support/FileUtil.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace spine {

// Sets reached_ before waiting so that waitReached on the test's thread wakes, then blocks until
// released_ is at least point. For example, after release(2), calls to reach(0), reach(1) and
// reach(2) pass, but reach(3) waits. reached_ is overwritten, not raised to a maximum.
void Gate::reach(int point) {
  std::unique_lock<std::mutex> lock(mutex_);
  reached_ = point;
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_ >= point; });
}

void Gate::release(int through) {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = through;
  cv_.notify_all();
}

// Returns true at once if the point was already reached, and false if it is not reached within the
// given seconds.
bool Gate::waitReached(int point, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                      [&] { return reached_ >= point; });
}

int Gate::reached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reached_;
}

KWRInterfaceButtonsActivation TestMessaging::buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buttons_;
}

void TestMessaging::setButtons(KWRInterfaceButtonsActivation buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  buttons_ = buttons;
}

// state_ is atomic and is set outside the record's mutex; only the counter needs the lock.
void TestMessaging::sendFinished() {
  state_ = KWRMessagingStateFinished;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->finishedCount++;
}

void TestMessaging::sendStopped() {
  state_ = KWRMessagingStateStopped;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->stoppedCount++;
}

// A null exception is recorded as -1.
void TestMessaging::sendError(const KWRCopyObjectException* exception) {
  state_ = KWRMessagingStateError;
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->sentErrors.push_back(exception != nullptr ? exception->getKWRErrorCode() : -1);
}

void Record::enter(const char* phase) {
  std::lock_guard<std::mutex> lock(mutex);
  phases.push_back(phase);
}

int TestPreflight::run() {
  if (record_ != nullptr) record_->enter("preflight");
  if (gate_ != nullptr) gate_->reach(kPreflightPoint);
  return 0;
}

// Pause and stop are checked before each item, so a stop takes effect at the next item boundary. A
// pending skip uses up that item's index, which is recorded as skipped, and does not reach the
// gate. Any item that is not skipped needs gate_ to be non-null.
void TestCopyObject::run() {
  record_->enter("copy");
  KWRMainController* main = KWRMainController::sSharedInstance;
  for (int i = 0; i < items_; i++) {
    main->pauseIfNeeded();
    if (main->isStopped()) return;
    if (isSkipped()) {
      clearSkipped();
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->skippedItems.push_back(i);
      continue;
    }
    gate_->reach(i);
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->processedItems.push_back(i);
  }
}

// The prepare gate holds before any preflight is created. All the preflights share the phase gate
// and stop at the same point.
void TestScriptController::prepare(std::deque<KWRPreflight*>* preflights) {
  record_->enter("prepare");
  if (options_.prepareGate != nullptr) options_.prepareGate->reach(0);
  for (int i = 0; i < options_.preflights; i++)
    preflights->push_back(new TestPreflight(runContext(), record_, options_.phaseGate));
}

void TestScriptController::preflightEnded() {
  record_->enter("question");
  if (options_.phaseGate != nullptr) options_.phaseGate->reach(kQuestionPoint);
}

void TestScriptController::runFinished() {
  record_->enter("after copy");
  if (options_.phaseGate != nullptr) options_.phaseGate->reach(kAfterCopyPoint);
}

void TestScriptController::finish() {
  record_->enter("finish");
}

void TestScriptController::checkAvailableSize() {
  record_->enter("free space");
  if (options_.phaseGate != nullptr) options_.phaseGate->reach(kFreeSpacePoint);
  if (options_.availableSizeError) {
    // The exception is thrown as a heap pointer, so a handler must catch KWRCopyObjectException*.
    throw new KWRCopyObjectException(*options_.availableSizeError);
  }
}

KWRCopyObject* TestScriptController::prepareCopyPhase() {
  return new TestCopyObject(runContext(), record_, copyGate_, options_.copyItems);
}

// Erasing before pushing keeps at most one entry per number; with ignore false, the call only
// removes the number.
void TestScriptController::setIgnoreError(int number, bool ignore) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(options_.ignoredErrors, number);
  if (ignore) options_.ignoredErrors.push_back(number);
}

bool TestScriptController::getIgnoreError(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(options_.ignoredErrors.begin(), options_.ignoredErrors.end(), number) !=
         options_.ignoredErrors.end();
}

void TestLogsManager::writeSuccssfullResults() {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->successes++;
}

void TestLogsManager::writeExceptionResults(const KWRCopyObjectException& exception) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->loggedFailures.push_back(exception.getKWRErrorCode());
}

std::unique_ptr<KWRUtilMessenging> TestComponents::createMessaging(const KWRScript&,
                                                                   KWRUtilMessenging::Peers peers) {
  return std::make_unique<TestMessaging>(record_, std::move(peers));
}

std::unique_ptr<KWRScriptController> TestComponents::createScriptController(
    std::shared_ptr<KWRScript>, bool, KWRReasonForLaunchingScript, KWRRunServices services) {
  auto controller =
      std::make_unique<TestScriptController>(record_, copyGate_, options_, std::move(services));
  // The destructor clears this shared pointer only while it still points at this controller, so a
  // newer controller's registration survives.
  KWRScriptController::sSharedInstance = controller.get();
  return controller;
}

std::unique_ptr<KWRUtilLogsManager> TestComponents::createLogsManager(std::shared_ptr<KWRScript>) {
  return std::make_unique<TestLogsManager>(record_);
}

std::unique_ptr<KWRUtilFilterController> TestComponents::createFilterController(
    std::shared_ptr<KWRScript> script) {
  return std::make_unique<KWRUtilFilterController>(std::move(script));
}

// exitCalled is recorded before the throw, so a test that catches ExitCalled can still see that
// exit was requested.
void TestComponents::exitProcess(int status) {
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->exitCalled = true;
  }
  throw ExitCalled{status};
}

// A random suffix gives each fixture its own folder, which the destructor removes with everything
// in it.
ScriptFixture::ScriptFixture()
    : dir_(std::filesystem::temp_directory_path() / ("spine-" + tdm::randomSuffix())) {
  std::filesystem::create_directories(dir_ + "/source");
  std::filesystem::create_directories(dir_ + "/destination");
  script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setSources({KWRLocalFileSystemObject::withPath(dir_ + "/source")});
  script->setDestination(KWRLocalFileSystemObject::withPath(dir_ + "/destination"));
}

ScriptFixture::~ScriptFixture() {
  std::filesystem::remove_all(dir_);
}

}  // namespace spine
