/*
 * Creates the right folder under newName_ instead of the left folder's name, and adds that name to
 * the action's property list.
 */
#include "engine/actions/KWRObjectActionCreateDirRightAndRename.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionCreateDirRightAndRename::KWRObjectActionCreateDirRightAndRename(
    KWRFSObjectInfo* source, KWRFSObjectInfo* parent, KWRFSObjectInfo* folder, std::string newName)
    : KWRObjectActionCreateDirRight(source, parent, folder), newName_(std::move(newName)) {}

tdm::Dictionary KWRObjectActionCreateDirRightAndRename::copyPropertyListValue() {
  tdm::Dictionary plist = KWRObjectActionCreateDirRight::copyPropertyListValue();
  plist.set("destinationName", newName_);
  return plist;
}

void KWRObjectActionCreateDirRightAndRename::internalRun() {
  createSubFolder(getInfoRight(), newName_);
  // Skipped when there is no left object; after createSubFolder, folder() is the folder just
  // created.
  if (KWRFSObjectInfo* source = getInfoLeft()) source->copyAttributesTo(folder(), this);
}
