/*
 * Deletes the right folder: the folder carries the scheduled-for-deletion flag from construction
 * until cancel, and the action weighs 1 instead of the file deletion's 0.
 */
#include "engine/actions/KWRObjectActionDeleteDirRight.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionDeleteDirRight::KWRObjectActionDeleteDirRight(KWRFSObjectInfo* folder)
    : KWRObjectActionDeleteRight(folder) {
  if (folder != nullptr) folder->setFlags(kKWRFSObjectScheduledForDeletion);
}

void KWRObjectActionDeleteDirRight::cancel() {
  KWRObjectActionDeleteRight::cancel();
  // The base cancel runs first; deletedItem() is the right object here, and a null one is skipped.
  if (KWRFSObjectInfo* folder = deletedItem()) folder->clearFlags(kKWRFSObjectScheduledForDeletion);
}

int KWRObjectActionDeleteDirRight::weight() {
  return 1;
}

bool KWRObjectActionDeleteDirRight::isThisActionDoneOnDirectories() {
  return true;
}
