/*
 * Implements a controller whose every run fails at its first step: preparing and building a
 * preflight both raise feature-not-available. The error carries the stored feature words and no
 * item data.
 */
#include "engine/run/KWRUnavailableScriptController.h"

KWRUnavailableScriptController::KWRUnavailableScriptController(std::shared_ptr<KWRScript> script,
                                                               bool preview,
                                                               KWRReasonForLaunchingScript reason,
                                                               std::string feature,
                                                               KWRRunServices services)
    : KWRScriptController(std::move(script), preview, reason, std::move(services)),
      feature_(std::move(feature)) {}

void KWRUnavailableScriptController::prepare(std::deque<KWRPreflight*>*) {
  raiseNotAvailable(feature_, nullptr);
}

KWRPreflight* KWRUnavailableScriptController::preflightWithSourceAndDestination(KWRFSObjectInfo*,
                                                                                KWRFSObjectInfo*) {
  // raiseNotAvailable always throws, so no preflight is ever returned.
  raiseNotAvailable(feature_, nullptr);
}
