/*
 * Deletes the right object with deleteItem when run, built with a null left object. The item is
 * marked scheduled for deletion at once; the action counts as a right deletion and weighs 0, which
 * the folder subclass overrides.
 */
#include "engine/actions/KWRObjectActionDeleteRight.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionDeleteRight::KWRObjectActionDeleteRight(KWRFSObjectInfo* item)
    : KWRObjectActionDeleteBase(nullptr, item) {
  markScheduledForDeletion();
}

KWRFSObjectInfo* KWRObjectActionDeleteRight::deletedItem() {
  return getInfoRight();
}

int KWRObjectActionDeleteRight::getTypeId() {
  return 3;
}

std::string KWRObjectActionDeleteRight::copyDisplayedMessage() {
  // %2$@ takes the second template argument, where the left deletion uses %1$@.
  return messageTemplate("Removing \"%2$@\"");
}

std::string KWRObjectActionDeleteRight::getActionAttributedStringFileName() {
  return "DeleteRight";
}

int KWRObjectActionDeleteRight::weight() {
  return 0;
}

void KWRObjectActionDeleteRight::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                                  std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountDeletedRight);
}

void KWRObjectActionDeleteRight::internalRun() {
  deleteItem(getInfoRight());
}
