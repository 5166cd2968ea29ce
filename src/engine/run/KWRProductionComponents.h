// The parts a real run uses: the engine's own controllers and channel, the daemon for
// preferences and the agent, logind for idle sleep.
#ifndef TIDEMARK_ENGINE_RUN_KWRPRODUCTIONCOMPONENTS_H_
#define TIDEMARK_ENGINE_RUN_KWRPRODUCTIONCOMPONENTS_H_

#include <memory>
#include <string>
#include <vector>

#include "engine/run/KWREngineComponents.h"

namespace tdm {
// Only a pointer to the inhibitor is kept here, so a declaration is enough.
class IdleSleepInhibitor;
}

class KWRProductionComponents : public KWREngineComponents {
 public:
  KWRProductionComponents();
  ~KWRProductionComponents() override;

  // Builds the channel from the script and the given peers.
  std::unique_ptr<KWRUtilMessenging> createMessaging(const KWRScript& script,
                                                     KWRUtilMessenging::Peers peers) override;
  // A real run always gets the copy script controller.
  std::unique_ptr<KWRScriptController> createScriptController(std::shared_ptr<KWRScript> script,
                                                              bool preview,
                                                              KWRReasonForLaunchingScript reason,
                                                              KWRRunServices services) override;
  std::unique_ptr<KWRUtilLogsManager> createLogsManager(std::shared_ptr<KWRScript> script) override;
  // Path-rule items are looked up through KWRScriptController::sSharedInstance; while none exists,
  // the lookup returns null and the rule's item counts as absent.
  std::unique_ptr<KWRUtilFilterController> createFilterController(
      std::shared_ptr<KWRScript> script) override;
  tdm::Dictionary userPreferencesForScript(const KWRScript& script) override;
  // Empty when the login notifier reports 0xFFFFFFFF, nobody at the console.
  std::optional<uid_t> consoleUser() override;
  // Does nothing without a main controller, or when the console user is not the script's owner.
  void launchAgentIfOwnerAtConsole() override;
  void flushFileSystems(const std::vector<std::string>& roots) override;
  // Does nothing.
  void excludeFromVirusScanning(bool exclude) override;
  void preventIdleSleep() override;
  // Flushes every stdio stream, then calls _exit, so no destructors or atexit handlers run.
  [[noreturn]] void exitProcess(int status) override;

 private:
  // Set by preventIdleSleep; lives as long as these components unless replaced by another call.
  std::unique_ptr<tdm::IdleSleepInhibitor> idleSleepInhibitor_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRPRODUCTIONCOMPONENTS_H_
