#include "engine/run/KWRProductionComponents.h"

#include <unistd.h>

#include <cstdio>

#include "engine/filters/KWRUtilFilterController.h"
#include "engine/reporting/KWRUtilLogsManager.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRCopyScriptController.h"
#include "engine/run/KWRMainController.h"
#include "engine/run/KWRScriptController.h"
#include "platform/FileOps.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/NVLoginLogoutNotifier.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Log.h"

namespace {

constexpr uint32_t kNobodyAtConsole = 0xFFFFFFFF;

}  // namespace

KWRProductionComponents::KWRProductionComponents() = default;
KWRProductionComponents::~KWRProductionComponents() = default;

std::unique_ptr<KWRUtilMessenging> KWRProductionComponents::createMessaging(
    const KWRScript& script, KWRUtilMessenging::Peers peers) {
  return std::make_unique<KWRUtilMessenging>(script, std::move(peers));
}

std::unique_ptr<KWRScriptController> KWRProductionComponents::createScriptController(
    std::shared_ptr<KWRScript> script, bool preview, KWRReasonForLaunchingScript reason,
    KWRRunServices services) {
  return KWRCopyScriptController(std::move(script), preview, reason, std::move(services));
}

std::unique_ptr<KWRUtilLogsManager> KWRProductionComponents::createLogsManager(
    std::shared_ptr<KWRScript> script) {
  return std::make_unique<KWRUtilLogsManager>(std::move(script));
}

std::unique_ptr<KWRUtilFilterController> KWRProductionComponents::createFilterController(
    std::shared_ptr<KWRScript> script) {
  // Items named by path rules are found the way sources are, without asking anyone or waiting:
  // a rule whose item is not there is left out.
  auto resolver = [](const KWRFileSystemObject& descriptor) -> KWRFSObjectInfo* {
    KWRScriptController* controller = KWRScriptController::sSharedInstance;
    if (controller == nullptr) return nullptr;
    return controller->copyObjectInfoForFSObject(descriptor.clone(), true, true);
  };
  return std::make_unique<KWRUtilFilterController>(std::move(script), resolver);
}

tdm::Dictionary KWRProductionComponents::userPreferencesForScript(const KWRScript& script) {
  return KWRDaemonCommunicationManager::sharedInstance().userPreferencesForScript(script);
}

std::optional<uid_t> KWRProductionComponents::consoleUser() {
  uint32_t uid = NVLoginLogoutNotifier::sharedInstance().currentUID();
  if (uid == kNobodyAtConsole) return std::nullopt;
  return uid;
}

void KWRProductionComponents::launchAgentIfOwnerAtConsole() {
  KWRMainController* main = KWRMainController::sSharedInstance;
  if (main == nullptr) return;
  std::optional<uid_t> console = consoleUser();
  if (console && *console == main->script()->uid()) {
    KWRDaemonCommunicationManager::sharedInstance().launchAgent();
  }
}

void KWRProductionComponents::flushFileSystems(const std::vector<std::string>& roots) {
  // Desktop file managers watch folders themselves; flushing is all that is left to do. Only
  // the file systems the run wrote: flushing every one of the machine would make the end of a
  // run wait for other people's disks and network volumes.
  for (const std::string& root : roots)
    tdm::syncFileSystemContaining(root);
}

void KWRProductionComponents::excludeFromVirusScanning(bool) {
  // No on-access scanner offers an exclusion interface here; a scanner that refuses a file is
  // handled where the file is opened.
}

void KWRProductionComponents::preventIdleSleep() {
  std::string error;
  idleSleepInhibitor_ =
      tdm::IdleSleepInhibitor::take("TidemarkEngine", "Performing Backup", "", &error);
}

void KWRProductionComponents::exitProcess(int status) {
  fflush(nullptr);
  _exit(status);
}
