/*
 * Writes the record file inside the right folder from the pair, then resets the dates of both
 * folders, once that write is done.
 */
#include "engine/actions/KWRObjectActionUpdateDirectoryDatabase.h"

#include "engine/fs/KWRFSObjectInfo.h"

std::string KWRObjectActionUpdateDirectoryDatabase::getActionAttributedStringFileName() {
  return "UpdateFldrInfoSync";
}

void KWRObjectActionUpdateDirectoryDatabase::internalRun() {
  getInfoRight()->writeSyncDB(getInfoLeft(), this);
  getInfoRight()->resetDates(this);
  getInfoLeft()->resetDates(this);
}
