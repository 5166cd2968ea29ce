/*
 * Copies the right file into the left folder: the constructor stores the folder as left and the
 * source as right, so every method here reads the source from getInfoRight. The source is scanned
 * in the constructor, so a refused file raises while the action is being built, before it can be
 * queued.
 */
#include "engine/actions/KWRObjectActionCopyLeft.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionCopyLeft::KWRObjectActionCopyLeft(KWRFSObjectInfo* destinationFolder,
                                                 KWRFSObjectInfo* source)
    : KWRObjectActionCopyBase(destinationFolder, source) {
  checkSourceWithScanner(source);
}

int KWRObjectActionCopyLeft::getTypeId() {
  return 1;
}

std::string KWRObjectActionCopyLeft::copyDisplayedMessage() {
  return messageTemplate("Copy \"%2$@\" into \"%1$@\"");
}

std::string KWRObjectActionCopyLeft::getActionAttributedStringFileName() {
  return "CopyLeft";
}

uint64_t KWRObjectActionCopyLeft::sizeToCopy() {
  // The size of the right file, the source; 0 when there is none.
  return getInfoRight() ? getInfoRight()->size() : 0;
}

bool KWRObjectActionCopyLeft::isToRight() {
  // Leftwards, so the base's database answers swap: the left item is the one replaced.
  return false;
}

void KWRObjectActionCopyLeft::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                               std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountCreatedLeft);
}

void KWRObjectActionCopyLeft::internalRun() {
  // Source first, folder second, reversing the stored left and right order.
  doCopyFile(getInfoRight(), getInfoLeft());
}
