/*
 * Maps a script to the controller for its kind, passing the script, preview flag, launch reason
 * and run services through unchanged; nothing here looks at the script beyond its kind.
 */
#include "engine/run/KWRCopyScriptController.h"

#include "engine/run/KWRBackupScriptController.h"
#include "engine/run/KWRSynchronisationScriptController.h"
#include "engine/run/KWRUnavailableScriptController.h"
#include "support/KWRScript.h"

std::unique_ptr<KWRScriptController> KWRCopyScriptController(std::shared_ptr<KWRScript> script,
                                                             bool preview,
                                                             KWRReasonForLaunchingScript reason,
                                                             KWRRunServices services) {
  // A null script is read as Unknown, so it reaches the fallback controller instead of being
  // dereferenced.
  KWRScriptKind kind = script ? script->kind() : KWRScriptKind::Unknown;
  switch (kind) {
    case KWRScriptKind::Backup:
      return std::make_unique<KWRBackupScriptController>(std::move(script), preview, reason,
                                                         std::move(services));
    case KWRScriptKind::Synchronize:
      return std::make_unique<KWRSynchronisationScriptController>(std::move(script), preview,
                                                                  reason, std::move(services));
    case KWRScriptKind::BootableBackup:
      // Only the quoted phrase differs between the cases that get the unavailable controller.
      return std::make_unique<KWRUnavailableScriptController>(
          std::move(script), preview, reason, "startable backups", std::move(services));
    case KWRScriptKind::Restore:
      return std::make_unique<KWRUnavailableScriptController>(std::move(script), preview, reason,
                                                              "restores", std::move(services));
    // Unknown breaks rather than returns, so it shares the fallback below with any kind value that
    // has no case here.
    case KWRScriptKind::Unknown:
      break;
  }
  return std::make_unique<KWRUnavailableScriptController>(
      std::move(script), preview, reason, "an unknown kind of script", std::move(services));
}
