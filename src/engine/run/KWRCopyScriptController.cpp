#include "engine/run/KWRCopyScriptController.h"

#include "engine/run/KWRBackupScriptController.h"
#include "engine/run/KWRUnavailableScriptController.h"
#include "support/KWRScript.h"

std::unique_ptr<KWRScriptController> KWRCopyScriptController(std::shared_ptr<KWRScript> script,
                                                             bool preview,
                                                             KWRReasonForLaunchingScript reason) {
  KWRScriptKind kind = script ? script->kind() : KWRScriptKind::Unknown;
  switch (kind) {
    case KWRScriptKind::Backup:
      return std::make_unique<KWRBackupScriptController>(std::move(script), preview, reason);
    case KWRScriptKind::Synchronize:
      return std::make_unique<KWRUnavailableScriptController>(std::move(script), preview, reason,
                                                              "synchronisations");
    case KWRScriptKind::BootableBackup:
      return std::make_unique<KWRUnavailableScriptController>(std::move(script), preview, reason,
                                                              "startable backups");
    case KWRScriptKind::Restore:
      return std::make_unique<KWRUnavailableScriptController>(std::move(script), preview, reason,
                                                              "restores");
    case KWRScriptKind::Unknown:
      break;
  }
  return std::make_unique<KWRUnavailableScriptController>(std::move(script), preview, reason,
                                                          "an unknown kind of script");
}
