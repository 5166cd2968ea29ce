// What the main controller needs from the rest of the engine and from the system, gathered in
// one interface so that a run can be driven with other parts in tests. The program uses the
// real parts (KWRProductionComponents).
#ifndef TIDEMARK_ENGINE_RUN_KWRENGINECOMPONENTS_H_
#define TIDEMARK_ENGINE_RUN_KWRENGINECOMPONENTS_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRRunServices.h"
#include "support/KWRReasonForLaunchingScript.h"
#include "support/Value.h"

class KWRScript;
class KWRScriptController;
class KWRUtilFilterController;
class KWRUtilLogsManager;

class KWREngineComponents {
 public:
  virtual ~KWREngineComponents() = default;

  // The channel of the run, serving the given peers.
  virtual std::unique_ptr<KWRUtilMessenging> createMessaging(const KWRScript& script,
                                                             KWRUtilMessenging::Peers peers) = 0;
  // The controller for the script's kind, given the run's services.
  virtual std::unique_ptr<KWRScriptController> createScriptController(
      std::shared_ptr<KWRScript> script, bool preview, KWRReasonForLaunchingScript reason,
      KWRRunServices services) = 0;
  virtual std::unique_ptr<KWRUtilLogsManager> createLogsManager(
      std::shared_ptr<KWRScript> script) = 0;
  virtual std::unique_ptr<KWRUtilFilterController> createFilterController(
      std::shared_ptr<KWRScript> script) = 0;

  // The script owner's preferences as the daemon keeps them.
  virtual tdm::Dictionary userPreferencesForScript(const KWRScript& script) = 0;
  // The user at the console, if anyone.
  virtual std::optional<uid_t> consoleUser() = 0;
  // Asks the daemon to start the agent when the script's owner is at the console (an alert of
  // the run is being shown).
  virtual void launchAgentIfOwnerAtConsole() = 0;
  // Flushes the buffers of the file systems that hold the given folders (those the run wrote)
  // and tells desktop file managers that folders changed.
  virtual void flushFileSystems(const std::vector<std::string>& roots) = 0;
  // Excludes the engine's own reads from on-access virus scanning (or includes them again).
  virtual void excludeFromVirusScanning(bool exclude) = 0;
  // Keeps the computer from sleeping when idle until the process ends.
  virtual void preventIdleSleep() = 0;
  // Ends the process at once (a stop that nothing running can handle).
  [[noreturn]] virtual void exitProcess(int status) = 0;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRENGINECOMPONENTS_H_
