/*
 * Deletes the left object with deleteItem when run; the right object is null from construction.
 * The item is marked scheduled for deletion at once, is counted as a left deletion, weighs 0 and
 * reports isToRight false.
 */
#include "engine/actions/KWRObjectActionDeleteLeft.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionDeleteLeft::KWRObjectActionDeleteLeft(KWRFSObjectInfo* item)
    : KWRObjectActionDeleteBase(item, nullptr) {
  markScheduledForDeletion();
}

KWRFSObjectInfo* KWRObjectActionDeleteLeft::deletedItem() {
  return getInfoLeft();
}

int KWRObjectActionDeleteLeft::getTypeId() {
  return 8;
}

std::string KWRObjectActionDeleteLeft::copyDisplayedMessage() {
  // %1$@ takes the first of the template's arguments, where the right deletion uses %2$@.
  return messageTemplate("Removing \"%1$@\"");
}

std::string KWRObjectActionDeleteLeft::getActionAttributedStringFileName() {
  return "DeleteLeft";
}

int KWRObjectActionDeleteLeft::weight() {
  return 0;
}

bool KWRObjectActionDeleteLeft::isToRight() {
  return false;
}

void KWRObjectActionDeleteLeft::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                                 std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountDeletedLeft);
}

void KWRObjectActionDeleteLeft::internalRun() {
  deleteItem(getInfoLeft());
}
