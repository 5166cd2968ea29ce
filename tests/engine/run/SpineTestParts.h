// Test parts for driving KWRMainController::run() without the real preflights, copy engine,
// channel and daemon: each records what the controller asked of it.
#ifndef TIDEMARK_TESTS_ENGINE_RUN_SPINETESTPARTS_H_
#define TIDEMARK_TESTS_ENGINE_RUN_SPINETESTPARTS_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/compare/KWRPreflight.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/reporting/KWRUtilLogsManager.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWREngineComponents.h"
#include "engine/run/KWRMainController.h"
#include "engine/run/KWRScriptController.h"

namespace spine {

// Lets a test hold a worker at numbered points and wait until it gets there.
class Gate {
 public:
  void reach(int point);      // worker: announce, then wait until released
  void release(int through);  // test: let the worker pass every point up to `through`
  bool waitReached(int point, double seconds = 10);  // test
  int reached() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int reached_ = -1;
  int released_ = -1;
};

struct Record {
  std::mutex mutex;
  std::vector<int> sentErrors;
  std::vector<int> loggedFailures;
  int successes = 0;
  int stoppedCount = 0;
  int finishedCount = 0;
  std::vector<int> processedItems;
  std::vector<int> skippedItems;
  bool exitCalled = false;
  // The phases the run went through, in order: "prepare", "preflight", "question" (after the
  // comparisons), "free space", "copy", "after copy", "finish".
  std::vector<std::string> phases;
  void enter(const char* phase);
};

// Points of ControllerOptions::phaseGate, where the phase of that name holds.
enum SpinePhasePoint { kPreflightPoint, kQuestionPoint, kFreeSpacePoint, kAfterCopyPoint };

class TestMessaging : public KWRUtilMessenging {
 public:
  explicit TestMessaging(Record* record, Peers peers = {})
      : KWRUtilMessenging(std::move(peers)), record_(record) {}
  KWRInterfaceButtonsActivation buttons() const override;
  void setButtons(KWRInterfaceButtonsActivation buttons) override;
  void setCurrentAction(KWRObjectAction* action) override { current_ = action; }
  KWRObjectAction* copyCurrentAction() override { return current_; }
  void displayMessageInsteadOfCurrentAction(const std::string&) override {}
  void sendPreflightAction(KWRObjectAction*) override {}
  void sendCopyAction(KWRObjectAction*) override {}
  void addUnfinishedCopyAction(KWRObjectAction*) override {}
  void removeUnfinishedCopyAction(KWRObjectAction*) override {}
  void waitForAllActionsToBeProcessed() override {}
  void sendPreflightFinished() override {}
  void sendFinished() override;
  void sendStopped() override;
  void sendError(const KWRCopyObjectException* exception) override;
  int state() const override { return state_; }
  void waitForKWZInterfaceIfLaunched() override {}
  // Tests read the reported actions after the run: none is freed.
  void retireAction(KWRObjectAction*, const std::function<void()>&) override {}

 private:
  Record* record_;
  mutable std::mutex mutex_;
  KWRInterfaceButtonsActivation buttons_;
  std::atomic<KWRObjectAction*> current_{nullptr};
  std::atomic<int> state_{KWRMessagingStateRunning};
};

// Walks `items` items, calling pauseIfNeeded() before each and stopping when the run is stopped.
class TestCopyObject : public KWRCopyObject {
 public:
  TestCopyObject(const KWRRunContext& context, Record* record, Gate* gate, int items)
      : KWRCopyObject(context), record_(record), gate_(gate), items_(items) {}
  void run() override;

 private:
  Record* record_;
  Gate* gate_;
  int items_;
};

// A preflight without trees that finds nothing to do.
class TestPreflight : public KWRPreflight {
 public:
  // Either may be null: nothing is recorded, nothing holds.
  explicit TestPreflight(const KWRRunContext& context, Record* record = nullptr,
                         Gate* gate = nullptr)
      : KWRPreflight(context, nullptr, nullptr), record_(record), gate_(gate) {}
  int run() override;
  void stopThreads() override {}
  void browse(BrowseFolderThreadQData*) override {}
  void compare(CompareFolderThreadQData*) override {}

 private:
  Record* record_;
  Gate* gate_;
};

struct ControllerOptions {
  bool optical = false;
  int preflights = 1;
  int copyItems = 5;
  Gate* prepareGate = nullptr;  // held at point 0 inside prepare() when set
  Gate* phaseGate = nullptr;    // held at the SpinePhasePoint of each phase when set
  std::optional<int> availableSizeError;
  std::vector<int> ignoredErrors;
};

class TestScriptController : public KWRScriptController {
 public:
  TestScriptController(Record* record, Gate* copyGate, ControllerOptions options,
                       KWRRunServices services = {})
      : KWRScriptController(nullptr, false, KWRReasonUserWithoutTaskManager, std::move(services)),
        record_(record),
        copyGate_(copyGate),
        options_(std::move(options)) {}
  ~TestScriptController() override {
    if (sSharedInstance == this) sSharedInstance = nullptr;
  }
  void prepare(std::deque<KWRPreflight*>* preflights) override;
  void finish() override;
  void runFinished() override;
  void checkAvailableSize() override;
  void preflightEnded() override;
  KWRCopyObject* prepareCopyPhase() override;
  void unmountMountedDrives() override {}
  bool isOptical() const override { return options_.optical; }
  bool scansWithAntivirus() const override { return false; }
  void setIgnoreError(int number, bool ignore) override;
  bool getIgnoreError(int number) const override;

 private:
  Record* record_;
  Gate* copyGate_;
  ControllerOptions options_;
  mutable std::mutex mutex_;
};

class TestLogsManager : public KWRUtilLogsManager {
 public:
  explicit TestLogsManager(Record* record) : record_(record) {}
  void logAction(KWRObjectAction*) override {}
  void writeSuccssfullResults() override;
  void writeExceptionResults(const KWRCopyObjectException& exception) override;

 private:
  Record* record_;
};

struct ExitCalled {
  int status;
};

class TestComponents : public KWREngineComponents {
 public:
  TestComponents(Record* record, Gate* copyGate, ControllerOptions options)
      : record_(record), copyGate_(copyGate), options_(std::move(options)) {}
  std::unique_ptr<KWRUtilMessenging> createMessaging(const KWRScript&,
                                                     KWRUtilMessenging::Peers peers) override;
  std::unique_ptr<KWRScriptController> createScriptController(std::shared_ptr<KWRScript>, bool,
                                                              KWRReasonForLaunchingScript,
                                                              KWRRunServices services) override;
  std::unique_ptr<KWRUtilLogsManager> createLogsManager(std::shared_ptr<KWRScript>) override;
  std::unique_ptr<KWRUtilFilterController> createFilterController(
      std::shared_ptr<KWRScript>) override;
  tdm::Dictionary userPreferencesForScript(const KWRScript&) override { return {}; }
  std::optional<uid_t> consoleUser() override { return std::nullopt; }
  void launchAgentIfOwnerAtConsole() override {}
  void flushFileSystems(const std::vector<std::string>&) override {}
  void excludeFromVirusScanning(bool) override {}
  void preventIdleSleep() override {}
  [[noreturn]] void exitProcess(int status) override;

 private:
  Record* record_;
  Gate* copyGate_;
  ControllerOptions options_;
};

// A valid backup script of two temporary folders (removed with the object).
class ScriptFixture {
 public:
  ScriptFixture();
  ~ScriptFixture();
  std::shared_ptr<KWRScript> script;

 private:
  std::string dir_;
};

}  // namespace spine

#endif  // TIDEMARK_TESTS_ENGINE_RUN_SPINETESTPARTS_H_
