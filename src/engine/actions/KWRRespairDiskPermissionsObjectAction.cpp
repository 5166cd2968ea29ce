/*
 * Checks only that the volume is present and can give a URL; it changes nothing on disk.
 */
#include "engine/actions/KWRRespairDiskPermissionsObjectAction.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/KWRErrorNumbers.h"

KWRRespairDiskPermissionsObjectAction::KWRRespairDiskPermissionsObjectAction(
    KWRFSObjectInfo* volume)
    : KWRObjectAction(volume, nullptr) {}

std::string KWRRespairDiskPermissionsObjectAction::copyDisplayedMessage() {
  return messageTemplate("Repairing \u201c%1$@\u201d permissions");
}

void KWRRespairDiskPermissionsObjectAction::internalRun() {
  KWRFSObjectInfo* volume = getInfoLeft();
  // A null volume, or one with an empty URL, is refused as not supported; otherwise the run
  // succeeds with nothing done.
  if (volume == nullptr || volume->copyURL().empty()) {
    throw new KWRCopyObjectException(KWRErrors::kNotSupported);
  }
}
