// Test parts for the comparisons: the surroundings of a run (script controller, filter
// controller with the system filter, statistics, a channel that records what is published,
// copy settings), the five strategies by name, and a short description of an action.
#ifndef TIDEMARK_TESTS_ENGINE_COMPARE_PREFLIGHTTESTPARTS_H_
#define TIDEMARK_TESTS_ENGINE_COMPARE_PREFLIGHTTESTPARTS_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/compare/KWRPreflight.h"
#include "engine/filters/KWRFilterParams.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRScriptController.h"

class KWRUtilFilterController;

namespace preflight_test {

enum class Strategy { Backup, BackupDeleting, CloneKeeping, Clone, Restore };
inline constexpr Strategy kStrategies[] = {Strategy::Backup, Strategy::BackupDeleting,
                                           Strategy::CloneKeeping, Strategy::Clone,
                                           Strategy::Restore};
const char* strategyName(Strategy strategy);
// A new preflight of the strategy over two roots (the caller owns it).
KWRPreflight* makePreflight(Strategy strategy, const KWRRunContext& context,
                            KWRFSObjectInfo* source, KWRFSObjectInfo* destination);

// "copy", "overwrite", "attr", "delete", "rmdir", "mkdir", "link", "error<number>", and
// "info:<destination folder name>".
std::string describe(KWRObjectAction* action);

// Records the actions published by the preflights, in order.
class PublishingChannel : public KWRUtilMessenging {
 public:
  KWRInterfaceButtonsActivation buttons() const override;
  void setButtons(KWRInterfaceButtonsActivation buttons) override;
  void setCurrentAction(KWRObjectAction*) override {}
  KWRObjectAction* copyCurrentAction() override { return nullptr; }
  void displayMessageInsteadOfCurrentAction(const std::string&) override {}
  void sendPreflightAction(KWRObjectAction* action) override;
  void sendCopyAction(KWRObjectAction*) override {}
  void addUnfinishedCopyAction(KWRObjectAction*) override {}
  void removeUnfinishedCopyAction(KWRObjectAction*) override {}
  void waitForAllActionsToBeProcessed() override {}
  void sendPreflightFinished() override {}
  void sendFinished() override {}
  void sendStopped() override {}
  void sendError(const KWRCopyObjectException*) override {}
  int state() const override { return KWRMessagingStateRunning; }
  void waitForKWZInterfaceIfLaunched() override {}
  // Tests read the published actions after the run: none is freed.
  void retireAction(KWRObjectAction*, const std::function<void()>&) override {}

  // Called on the publishing thread with the action and how many were published with it.
  std::function<void(KWRObjectAction* action, size_t count)> onPublished;
  std::vector<KWRObjectAction*> published() const;

 private:
  mutable std::mutex mutex_;
  KWRInterfaceButtonsActivation buttons_;
  std::vector<KWRObjectAction*> published_;
};

class CompareScriptController : public KWRScriptController {
 public:
  CompareScriptController() { sSharedInstance = this; }
  ~CompareScriptController() override {
    if (sSharedInstance == this) sSharedInstance = nullptr;
  }
  void prepare(std::deque<KWRPreflight*>*) override {}
  void finish() override {}
  void runFinished() override {}
  void checkAvailableSize() override {}
  void preflightEnded() override {}
  KWRCopyObject* prepareCopyPhase() override { return nullptr; }
  void unmountMountedDrives() override {}
  bool isOptical() const override { return false; }
  bool scansWithAntivirus() const override { return false; }
  void setIgnoreError(int, bool) override {}
  bool getIgnoreError(int) const override { return false; }
  void setResolveAliases(bool resolve) { resolveAliases_ = resolve; }
};

// The surroundings of one run, made current for its lifetime. Its objects and the hard-link
// registry are cleared when it goes away.
class PreflightRun {
 public:
  // Copy parameters of a run by root unless told otherwise.
  explicit PreflightRun(std::optional<KWRFilterParams> params = std::nullopt);
  ~PreflightRun();
  PreflightRun(const PreflightRun&) = delete;
  PreflightRun& operator=(const PreflightRun&) = delete;

  // Runs the strategy over the two paths (run(), then stopThreads()) and returns run()'s
  // result. A fatal error is returned as its number.
  int compare(Strategy strategy, const std::string& source, const std::string& destination);
  // Runs the queue with the plain copy engine.
  void execute();
  // What the script controller gives the comparisons: these surroundings.
  KWRRunContext context();

  // Descriptions of the published actions, in order, joined by spaces.
  std::string published() const;
  std::vector<KWRObjectAction*> publishedActions() const { return channel.published(); }

  PublishingChannel channel;
  CompareScriptController controller;
  KWRCopySettings settings;
  KWRUtilStatistics statistics;
  std::unique_ptr<KWRUtilFilterController> filters;
};

}  // namespace preflight_test

#endif  // TIDEMARK_TESTS_ENGINE_COMPARE_PREFLIGHTTESTPARTS_H_
