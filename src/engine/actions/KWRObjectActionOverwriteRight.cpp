/*
 * Right overwrite: the base is built with toRight true, so doCopyFile copies the left item over
 * the right one, and the space to copy is computed for the right volume. Counted as a right
 * update.
 */
#include "engine/actions/KWRObjectActionOverwriteRight.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionOverwriteRight::KWRObjectActionOverwriteRight(KWRFSObjectInfo* left,
                                                             KWRFSObjectInfo* right)
    : KWRObjectActionOverwriteBase(left, right, true) {}

int KWRObjectActionOverwriteRight::getTypeId() {
  return 9;
}

std::string KWRObjectActionOverwriteRight::copyDisplayedMessage() {
  // Uses %1$@ like the left overwrite.
  return messageTemplate("Update \"%1$@\" data");
}

std::string KWRObjectActionOverwriteRight::getActionAttributedStringFileName() {
  return "OverwriteRight";
}

void KWRObjectActionOverwriteRight::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountUpdatedRight);
}

void KWRObjectActionOverwriteRight::internalRun() {
  doCopyFile(getInfoLeft(), getInfoRight());
}
