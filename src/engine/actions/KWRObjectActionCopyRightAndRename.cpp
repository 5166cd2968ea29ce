/*
 * Runs the copy of the left file into the right folder with newName_ in place of the source's own
 * name.
 */
#include "engine/actions/KWRObjectActionCopyRightAndRename.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionCopyRightAndRename::KWRObjectActionCopyRightAndRename(
    KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder, std::string newName)
    : KWRObjectActionCopyRight(source, destinationFolder), newName_(std::move(newName)) {}

void KWRObjectActionCopyRightAndRename::internalRun() {
  getInfoLeft()->copyTo(getInfoRight(), newName_, nullptr, this);
}
