/*
 * Fills in the right-side folder creation. The left folder supplies the name and attributes, and
 * the right object is the parent.
 */
#include "engine/actions/KWRObjectActionCreateDirRight.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionCreateDirRight::KWRObjectActionCreateDirRight(KWRFSObjectInfo* source,
                                                             KWRFSObjectInfo* parent,
                                                             KWRFSObjectInfo* folder)
    : KWRObjectActionCreateFolderBase(source, parent, folder, true) {}

int KWRObjectActionCreateDirRight::getTypeId() {
  return 5;
}

std::string KWRObjectActionCreateDirRight::copyDisplayedMessage() {
  return messageTemplate("Create dir \"%1$@\" from \"%2$@\"");
}

std::string KWRObjectActionCreateDirRight::getActionAttributedStringFileName() {
  return "CreateDirRight";
}

bool KWRObjectActionCreateDirRight::rightObjectShouldBeDeletedDurngMove() {
  return true;
}

void KWRObjectActionCreateDirRight::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountCreatedRight);
}

void KWRObjectActionCreateDirRight::internalRun() {
  // createFolder names the new folder after the left one, then copies the left folder's attributes
  // onto it.
  createFolder(getInfoLeft(), getInfoRight());
}
