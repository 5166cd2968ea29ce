// Test parts for the script controllers: a whole run through the main controller with the real
// controllers, comparisons, filters and copy engine. Only the channel and the log writer stand
// in (they are built elsewhere); the stand-in channel applies the counting rules and tells the
// script controller of finished actions, as the channel does.
#ifndef TIDEMARK_TESTS_ENGINE_RUN_CONTROLLERTESTPARTS_H_
#define TIDEMARK_TESTS_ENGINE_RUN_CONTROLLERTESTPARTS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/engine/WaitForAlert.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/reporting/KWRUtilLogsManager.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWREngineComponents.h"
#include "engine/run/KWRMainController.h"
#include "support/Value.h"

namespace tdm {
class RunLoop;
}

namespace controller_test {

// A run loop on a thread of its own, made the engine's main run loop while it lives.
class MainLoopThread {
 public:
  MainLoopThread();
  ~MainLoopThread();
  tdm::RunLoop& loop() { return *loop_; }

 private:
  std::thread thread_;
  tdm::RunLoop* loop_ = nullptr;
};

// What the stand-in channel and log writer saw.
struct RunRecord {
  std::mutex mutex;
  std::vector<int> sentErrors;
  std::optional<tdm::Dictionary> errorInfo;  // of the last error sent
  std::vector<int> loggedFailures;
  int finished = 0;
  int stopped = 0;
  int successes = 0;
  // Actions reported finished, with their error number (0 for none).
  std::vector<std::pair<KWRObjectAction*, int>> copies;
  // The folders given to each flush of the file systems.
  std::vector<std::vector<std::string>> flushes;
};

class StandInChannel : public KWRUtilMessenging {
 public:
  StandInChannel(RunRecord* record, Peers peers);
  ~StandInChannel() override;

  KWRInterfaceButtonsActivation buttons() const override;
  void setButtons(KWRInterfaceButtonsActivation buttons) override;
  void setCurrentAction(KWRObjectAction* action) override;
  KWRObjectAction* copyCurrentAction() override { return current_; }
  void displayMessageInsteadOfCurrentAction(const std::string&) override {}
  // Called on the worker thread whenever an action becomes current, before it runs.
  std::function<void(KWRObjectAction*)> onCurrentAction;
  // Counts the action as the channel's timer thread does.
  void sendPreflightAction(KWRObjectAction* action) override;
  // Counts the action, then hands it to the script controller.
  void sendCopyAction(KWRObjectAction* action) override;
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
  RunRecord* record_;
  mutable std::mutex mutex_;
  KWRInterfaceButtonsActivation buttons_;
  std::atomic<KWRObjectAction*> current_{nullptr};
  std::atomic<int> state_{KWRMessagingStateRunning};
};

class RecordingLogs : public KWRUtilLogsManager {
 public:
  explicit RecordingLogs(RunRecord* record) : record_(record) {}
  void logAction(KWRObjectAction*) override {}
  void writeSuccssfullResults() override;
  void writeExceptionResults(const KWRCopyObjectException& exception) override;

 private:
  RunRecord* record_;
};

// How a run talks to its clients: through the stand-in channel, or through the engine's own
// channel serving the engine's port (under the TIDEMARK_ROOT of the test).
struct RunChannel {
  bool real = false;
  // The stand-in's onCurrentAction.
  std::function<void(KWRObjectAction*)> onCurrentAction;
};

// The real controllers (through the factory) and filters, with the stand-ins above.
class ControllerComponents : public KWREngineComponents {
 public:
  explicit ControllerComponents(RunRecord* record, tdm::Dictionary ownerPreferences = {},
                                RunChannel channel = {})
      : record_(record),
        ownerPreferences_(std::move(ownerPreferences)),
        channel_(std::move(channel)) {}
  std::unique_ptr<KWRUtilMessenging> createMessaging(const KWRScript&,
                                                     KWRUtilMessenging::Peers peers) override;
  std::unique_ptr<KWRScriptController> createScriptController(std::shared_ptr<KWRScript> script,
                                                              bool preview,
                                                              KWRReasonForLaunchingScript reason,
                                                              KWRRunServices services) override;
  std::unique_ptr<KWRUtilLogsManager> createLogsManager(std::shared_ptr<KWRScript>) override;
  std::unique_ptr<KWRUtilFilterController> createFilterController(
      std::shared_ptr<KWRScript> script) override;
  tdm::Dictionary userPreferencesForScript(const KWRScript&) override { return ownerPreferences_; }
  std::optional<uid_t> consoleUser() override { return std::nullopt; }
  void launchAgentIfOwnerAtConsole() override {}
  void flushFileSystems(const std::vector<std::string>& roots) override;
  void excludeFromVirusScanning(bool) override {}
  void preventIdleSleep() override {}
  [[noreturn]] void exitProcess(int status) override;

 private:
  RunRecord* record_;
  tdm::Dictionary ownerPreferences_;
  RunChannel channel_;
};

// One run of a script through the main controller on a worker thread, with the main run loop
// on a thread of its own.
class ControllerRun {
 public:
  explicit ControllerRun(std::shared_ptr<KWRScript> script, tdm::Dictionary ownerPreferences = {},
                         bool preview = false, RunChannel channel = {});
  ~ControllerRun();
  void start();
  // Waits for the worker to end.
  void join();
  KWRMainController& main() { return *main_; }

  RunRecord record;

 private:
  MainLoopThread loop_;
  ControllerComponents components_;
  std::unique_ptr<KWRMainController> main_;
  std::thread worker_;
};

using engine_test::waitForAlert;
// Seconds from now to the end date of a waiting alert; -1 when it has none.
double secondsLeft(const KWRUtilAlert& alert);

// Writes `count` files named <prefix><i> of a few bytes into folder.
void writeFiles(const std::string& folder, const std::string& prefix, int count);
// A saved backup script (plain, deleting extra destination items) of the given folders.
std::shared_ptr<KWRScript> backupScript(const std::string& file,
                                        const std::vector<std::string>& sources,
                                        const std::string& destination);

}  // namespace controller_test

#endif  // TIDEMARK_TESTS_ENGINE_RUN_CONTROLLERTESTPARTS_H_
