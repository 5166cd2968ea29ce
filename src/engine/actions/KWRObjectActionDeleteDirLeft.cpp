/*
 * Extends the left deletion with a weight of 1, a directory flag and its own scheduled mark on the
 * folder object.
 */
#include "engine/actions/KWRObjectActionDeleteDirLeft.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionDeleteDirLeft::KWRObjectActionDeleteDirLeft(KWRFSObjectInfo* folder)
    : KWRObjectActionDeleteLeft(folder) {
  if (folder != nullptr) folder->setFlags(kKWRFSObjectScheduledForDeletion);
}

void KWRObjectActionDeleteDirLeft::cancel() {
  KWRObjectActionDeleteLeft::cancel();
  // The base runs first, so the hard-link flag and this mark are both undone.
  if (KWRFSObjectInfo* folder = deletedItem()) folder->clearFlags(kKWRFSObjectScheduledForDeletion);
}

int KWRObjectActionDeleteDirLeft::weight() {
  return 1;
}

bool KWRObjectActionDeleteDirLeft::isThisActionDoneOnDirectories() {
  return true;
}
