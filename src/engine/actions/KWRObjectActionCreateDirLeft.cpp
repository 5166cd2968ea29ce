/*
 * Fills in the left-side folder creation: its type id, message, counter and run. The right folder
 * supplies the name and attributes.
 */
#include "engine/actions/KWRObjectActionCreateDirLeft.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionCreateDirLeft::KWRObjectActionCreateDirLeft(KWRFSObjectInfo* parent,
                                                           KWRFSObjectInfo* source,
                                                           KWRFSObjectInfo* folder)
    : KWRObjectActionCreateFolderBase(parent, source, folder, false) {}

int KWRObjectActionCreateDirLeft::getTypeId() {
  return 4;
}

std::string KWRObjectActionCreateDirLeft::copyDisplayedMessage() {
  // Same template as the right-side action, with the two placeholders swapped.
  return messageTemplate("Create dir \"%2$@\" from \"%1$@\"");
}

std::string KWRObjectActionCreateDirLeft::getActionAttributedStringFileName() {
  return "CreateDirLeft";
}

bool KWRObjectActionCreateDirLeft::isToRight() {
  return false;
}

void KWRObjectActionCreateDirLeft::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountCreatedLeft);
}

void KWRObjectActionCreateDirLeft::internalRun() {
  createFolder(getInfoRight(), getInfoLeft());
}
