/*
 * Copies the left file into the right folder, with left as source and right as destination folder
 * as stored. It scans the source on construction, counts the work as a creation on the right, and
 * gives a space estimate that follows the destination's handling of holes.
 */
#include "engine/actions/KWRObjectActionCopyRight.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionCopyRight::KWRObjectActionCopyRight(KWRFSObjectInfo* source,
                                                   KWRFSObjectInfo* destinationFolder)
    : KWRObjectActionCopyBase(source, destinationFolder) {
  checkSourceWithScanner(source);
}

int KWRObjectActionCopyRight::getTypeId() {
  return 2;
}

std::string KWRObjectActionCopyRight::copyDisplayedMessage() {
  return messageTemplate("Copy \"%1$@\" into \"%2$@\"");
}

std::string KWRObjectActionCopyRight::getActionAttributedStringFileName() {
  return "CopyRight";
}

uint64_t KWRObjectActionCopyRight::sizeToCopy() {
  return getInfoLeft() ? getInfoLeft()->size() : 0;
}

uint64_t KWRObjectActionCopyRight::spaceToCopy() {
  // Only this direction overrides the space figure; CopyLeft keeps the base, where space equals
  // the file size.
  return spaceOfCopyOf(getInfoLeft());
}

bool KWRObjectActionCopyRight::rightObjectShouldBeDeletedDurngMove() {
  // True, as for CopyAttributesRight, while the base answers false.
  return true;
}

void KWRObjectActionCopyRight::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                                std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountCreatedRight);
}

void KWRObjectActionCopyRight::internalRun() {
  // Source first, folder second, in the stored left and right order.
  doCopyFile(getInfoLeft(), getInfoRight());
}
