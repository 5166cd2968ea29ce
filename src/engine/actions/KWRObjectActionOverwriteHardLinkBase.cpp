/*
 * Replaces the right item with a hard link to the left item, and copies the left item over it
 * instead when the link fails with an error that copiesInsteadOfLinking accepts; other errors
 * propagate.
 */
#include "engine/actions/KWRObjectActionOverwriteHardLinkBase.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "support/Log.h"

KWRObjectActionOverwriteHardLinkBase::KWRObjectActionOverwriteHardLinkBase(
    KWRFSObjectInfo* existing, KWRFSObjectInfo* itemToReplace)
    : KWRObjectActionCreateHardLinkBase(existing, itemToReplace, std::string()) {}

void KWRObjectActionOverwriteHardLinkBase::internalRun() {
  try {
    getInfoLeft()->overwritehardLinkTo(getInfoRight(), this);
  } catch (KWRCopyObjectException* raw) {
    // Owning the pointer frees the exception on the fallback path; release hands it back when
    // rethrowing.
    KWRCopyObjectExceptionPtr error(raw);
    if (!copiesInsteadOfLinking(*error)) throw error.release();
    tdm::log::log("Copied {} instead of linking it (result {})", getInfoRight()->name(),
                  error->getOSErrorCode());
    getInfoLeft()->overwriteTo(getInfoRight(), this);
  }
}
