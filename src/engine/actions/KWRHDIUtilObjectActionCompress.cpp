/*
 * Compresses the script's disk image as the tool call of the shared disk-image action, marking an
 * indeterminate phase in the statistics first, because the tools report no measurable progress
 * while compressing.
 */
#include "engine/actions/KWRHDIUtilObjectActionCompress.h"

#include "engine/fs/KWRCopySettings.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRRunControl.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRHDIUtilities.h"

std::string KWRHDIUtilObjectActionCompress::copyDisplayedMessage() {
  return withStatus("Compressing Disk Image - %1$@");
}

void KWRHDIUtilObjectActionCompress::runTool() {
  // The phase is only marked when a shared statistics object exists.
  if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
    statistics->startIndeterminatePhase();
  }
  KWRRunControl* run = KWRCopySettings::currentRunControl();
  // A failed compress raises only when the run was not stopped; with no run control at all, every
  // failure raises.
  if (!image()->compress() && !(run != nullptr && run->isStopped())) {
    throw new KWRCopyObjectException(KWRErrors::kCompressionFailed, std::string(), 0,
                                     tdm::Dictionary{{"logs", KWRHDIUtilities::logs()}});
  }
}
