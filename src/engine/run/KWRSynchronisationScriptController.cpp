/*
 * Implements the synchronisation controller. Its preflight is KWRPreflightFSSync, the source is
 * kept and set up as a destination, and the base free-space check is extended to the source side.
 * The base controller must call setSource before checkAvailableSize for the source-side check to
 * run.
 */
#include "engine/run/KWRSynchronisationScriptController.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/compare/KWRPreflightFSSync.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRSynchronisationScriptController::KWRSynchronisationScriptController(
    std::shared_ptr<KWRScript> script, bool preview, KWRReasonForLaunchingScript reason,
    KWRRunServices services)
    : KWRScriptController(std::move(script), preview, reason, std::move(services)) {}

KWRSynchronisationScriptController::~KWRSynchronisationScriptController() = default;

KWRPreflight* KWRSynchronisationScriptController::preflightWithSourceAndDestination(
    KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  // The controller's doNotDeleteAnything_ goes to the preflight. The caller owns the returned
  // preflight.
  return new KWRPreflightFSSync(runContext(), source, destination, doNotDeleteAnything_);
}

void KWRSynchronisationScriptController::setSource(KWRFSObjectInfo* source) {
  source_ = KWRObjectRef<KWRFSObjectInfo>::retained(source);
  // true sets the source up to be written too, after it has been retained.
  source->optimizeCopySettings(true);
}

void KWRSynchronisationScriptController::checkAvailableSize() {
  KWRScriptController::checkAvailableSize();
  KWRUtilStatistics* statistics = services().statistics;
  if (!source_ || statistics == nullptr) return;
  uint64_t available = source_->getFreeSpace();
  uint64_t toCopy = statistics->sizeToCopyLeft.load();
  uint64_t toDelete = statistics->sizeToDeleteLeft.load();
  // The left side needs what is copied to it less what is deleted from it, floored at zero. For
  // example, 10 GB to copy and 4 GB to delete need 6 GB; with 5 GB free, the run raises
  // not-enough-space. A reported free space of 0 skips the check.
  uint64_t needed = toCopy > toDelete ? toCopy - toDelete : 0;
  if (available == 0 || needed <= available) return;
  throw new KWRCopyObjectException(
      KWRErrors::kNotEnoughSpace, std::string(), 0,
      tdm::Dictionary{{"availableSizeOnSrc", static_cast<int64_t>(available)},
                      {"preflightResult.sizeLeft", static_cast<int64_t>(toCopy)},
                      {"preflightResult.sizeToDeleteLeft", static_cast<int64_t>(toDelete)}});
}
