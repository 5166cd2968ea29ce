/*
 * Makes the link under the chosen name. When the link fails only because the file has too many
 * names or lies on another file system, it falls back to a full copy. Any other failure goes back
 * to the caller.
 */
#include "engine/actions/KWRObjectActionCreateHardLinkBase.h"

#include <cerrno>
#include <cstdlib>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"

KWRObjectActionCreateHardLinkBase::KWRObjectActionCreateHardLinkBase(
    KWRFSObjectInfo* existing, KWRFSObjectInfo* destinationFolder, std::string newName)
    : KWRObjectAction(existing, destinationFolder), newName_(std::move(newName)) {}

bool KWRObjectActionCreateHardLinkBase::shouldCountInStats() {
  return true;
}

std::string KWRObjectActionCreateHardLinkBase::copyDisplayedMessage() {
  return messageTemplate("Create hardlink of \"%1$@\" in \"%2$@\"");
}

bool KWRObjectActionCreateHardLinkBase::replaceLeftItemWithDatabase() {
  // Follows the action's direction.
  return isToRight();
}

bool KWRObjectActionCreateHardLinkBase::copiesInsteadOfLinking(
    const KWRCopyObjectException& error) {
  // The system's error number, with either sign (the error carries the POSIX domain's positive
  // number, the file layer's result codes the negative one).
  int32_t code = std::abs(error.getOSErrorCode());
  return error.getKWRErrorCode() == KWRErrors::kHardLinkNotCreated &&
         (code == EMLINK || code == EXDEV);
}

void KWRObjectActionCreateHardLinkBase::internalRun() {
  KWRFSObjectInfo* existing = getInfoLeft();
  const std::string& name = newName_.empty() ? existing->name() : newName_;
  try {
    existing->hardLinkTo(getInfoRight(), name, this);
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr error(raw);
    // Any failure other than EMLINK or EXDEV under kHardLinkNotCreated is thrown on as the same
    // exception object.
    if (!copiesInsteadOfLinking(*error)) throw error.release();
    tdm::log::log("Copied {} instead of linking it (result {})", name, error->getOSErrorCode());
    // The fallback copy goes to the same folder, under the same name the link would have had.
    existing->copyTo(getInfoRight(), name, nullptr, this);
  }
}
