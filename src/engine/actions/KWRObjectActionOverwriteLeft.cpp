/*
 * Left overwrite: the base is built with toRight false, so the right item is the source and the
 * left item the destination, and internalRun passes them to doCopyFile in that order. Counted as a
 * left update.
 */
#include "engine/actions/KWRObjectActionOverwriteLeft.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionOverwriteLeft::KWRObjectActionOverwriteLeft(KWRFSObjectInfo* left,
                                                           KWRFSObjectInfo* right)
    : KWRObjectActionOverwriteBase(left, right, false) {}

int KWRObjectActionOverwriteLeft::getTypeId() {
  return 10;
}

std::string KWRObjectActionOverwriteLeft::copyDisplayedMessage() {
  // %1$@ is the same argument the left deletion names.
  return messageTemplate("Update \"%1$@\" data");
}

std::string KWRObjectActionOverwriteLeft::getActionAttributedStringFileName() {
  return "OverwriteLeft";
}

bool KWRObjectActionOverwriteLeft::isToRight() {
  return false;
}

void KWRObjectActionOverwriteLeft::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountUpdatedLeft);
}

void KWRObjectActionOverwriteLeft::internalRun() {
  doCopyFile(getInfoRight(), getInfoLeft());
}
