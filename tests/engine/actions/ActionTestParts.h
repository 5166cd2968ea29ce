// Test parts for the actions and the copy engine: a channel that records what is reported, a
// script controller over a real destination folder, an action whose work a test chooses, and
// the components that let a whole run go through the main controller.
#ifndef TIDEMARK_TESTS_ENGINE_ACTIONS_ACTIONTESTPARTS_H_
#define TIDEMARK_TESTS_ENGINE_ACTIONS_ACTIONTESTPARTS_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWREngineComponents.h"
#include "engine/run/KWRScriptController.h"
#include "engine/run/SpineTestParts.h"

namespace actions_test {

// One action reported through sendCopyAction, with the error it carried then (0 for none).
struct Report {
  KWRObjectAction* action;
  int error;
};

class RecordingMessaging : public KWRUtilMessenging {
 public:
  explicit RecordingMessaging(spine::Record* record = nullptr, Peers peers = {})
      : KWRUtilMessenging(std::move(peers)), record_(record) {}
  ~RecordingMessaging() override {
    if (sSharedInstance == this) sSharedInstance = nullptr;
  }

  KWRInterfaceButtonsActivation buttons() const override;
  void setButtons(KWRInterfaceButtonsActivation buttons) override;
  void setCurrentAction(KWRObjectAction* action) override;
  KWRObjectAction* copyCurrentAction() override { return current_; }
  void displayMessageInsteadOfCurrentAction(const std::string&) override {}
  void sendPreflightAction(KWRObjectAction*) override {}
  void sendCopyAction(KWRObjectAction* action) override;
  void addUnfinishedCopyAction(KWRObjectAction* action) override;
  void removeUnfinishedCopyAction(KWRObjectAction* action) override;
  void waitForAllActionsToBeProcessed() override {}
  void sendPreflightFinished() override {}
  void sendFinished() override;
  void sendStopped() override;
  void sendError(const KWRCopyObjectException* exception) override;
  int state() const override { return state_; }
  void waitForKWZInterfaceIfLaunched() override {}

  // Called on the worker thread whenever an action becomes current.
  std::function<void(KWRObjectAction*)> onCurrentAction;

  std::vector<Report> reports() const;
  std::vector<KWRObjectAction*> currentActions() const;
  std::vector<KWRObjectAction*> unfinishedAdded() const;
  std::vector<KWRObjectAction*> unfinishedRemoved() const;

 private:
  spine::Record* record_;
  mutable std::mutex mutex_;
  KWRInterfaceButtonsActivation buttons_;
  std::atomic<KWRObjectAction*> current_{nullptr};
  std::atomic<int> state_{KWRMessagingStateRunning};
  std::vector<Report> reports_;
  std::vector<KWRObjectAction*> currentActions_;
  std::vector<KWRObjectAction*> unfinishedAdded_;
  std::vector<KWRObjectAction*> unfinishedRemoved_;
};

// A destination root that counts how often it was completed.
class CountingDestination : public KWRLocalFSObjectInfo {
 public:
  explicit CountingDestination(const std::string& path) : KWRLocalFSObjectInfo(path) {}
  void finishDestination() override { finished++; }
  std::atomic<int> finished{0};

 protected:
  ~CountingDestination() override = default;
};

// A script controller whose queue a test fills by hand; its copy object is the real one.
class ActionsScriptController : public KWRScriptController {
 public:
  // Takes over the reference on destination.
  ActionsScriptController(std::shared_ptr<KWRScript> script, KWRFSObjectInfo* destination,
                          KWRRunServices services = {});
  ~ActionsScriptController() override;

  void prepare(std::deque<KWRPreflight*>* preflights) override;
  void finish() override {}
  void runFinished() override {}
  void checkAvailableSize() override {}
  void preflightEnded() override {}
  KWRCopyObject* prepareCopyPhase() override {
    if (beforeCopy) beforeCopy();
    return new KWRCopyObject(runContext());
  }
  void unmountMountedDrives() override {}
  bool isOptical() const override { return false; }
  bool scansWithAntivirus() const override { return false; }
  void setIgnoreError(int, bool) override {}
  bool getIgnoreError(int) const override { return false; }

  // Called on the worker thread as the copy phase begins.
  std::function<void()> beforeCopy;
};

// An action whose work is a function of the test; type 99, weight 2 unless told otherwise.
class ProbeAction : public KWRObjectAction {
 public:
  explicit ProbeAction(std::function<void(ProbeAction&)> work = {}, int weight = 2,
                       KWRFSObjectInfo* left = nullptr, KWRFSObjectInfo* right = nullptr)
      : KWRObjectAction(left, right), work_(std::move(work)), weight_(weight) {}

  int getTypeId() override { return 99; }
  int weight() override { return weight_; }
  uint64_t sizeCopied() override { return copied; }
  void internalRun() override {
    runs++;
    if (work_) work_(*this);
  }

  std::atomic<int> runs{0};
  uint64_t copied = 0;

 private:
  std::function<void(ProbeAction&)> work_;
  int weight_;
};

// A probe whose work raises the given error number.
std::unique_ptr<ProbeAction> failingAction(int errorNumber);

// The parts of a whole run through the main controller around a hand-filled queue: one empty
// preflight, then the real copy object. The controller is created by the main controller;
// fill() runs on it right away.
class ActionsComponents : public KWREngineComponents {
 public:
  ActionsComponents(spine::Record* record, std::string destinationPath,
                    std::function<void(ActionsScriptController&)> fill);

  std::unique_ptr<KWRUtilMessenging> createMessaging(const KWRScript&,
                                                     KWRUtilMessenging::Peers peers) override;
  std::unique_ptr<KWRScriptController> createScriptController(std::shared_ptr<KWRScript> script,
                                                              bool, KWRReasonForLaunchingScript,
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

  // Valid once the main controller made them.
  RecordingMessaging* messaging = nullptr;
  CountingDestination* destination = nullptr;

 private:
  spine::Record* record_;
  std::string destinationPath_;
  std::function<void(ActionsScriptController&)> fill_;
};

// A saved backup script of two folders under `root` ("source" and "destination"), written to
// root/script.kwzscript.
std::shared_ptr<KWRScript> savedBackupScript(const std::string& root);

}  // namespace actions_test

#endif  // TIDEMARK_TESTS_ENGINE_ACTIONS_ACTIONTESTPARTS_H_
