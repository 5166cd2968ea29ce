/*
 * Gives the right item the attributes of the left item through doCopyPermissions, which may
 * replace a right-hand file with a folder, and counts the work as an update on the right.
 */
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

int KWRObjectActionCopyAttributesRight::getTypeId() {
  return 61;
}

std::string KWRObjectActionCopyAttributesRight::copyDisplayedMessage() {
  return messageTemplate("Update \"%2$@\"");
}

std::string KWRObjectActionCopyAttributesRight::getActionAttributedStringFileName() {
  return "CopyAttrRight";
}

bool KWRObjectActionCopyAttributesRight::rightObjectShouldBeDeletedDurngMove() {
  return true;
}

bool KWRObjectActionCopyAttributesRight::isThisActionDoneOnDirectories() {
  // The left object is the source, so a folder on the left makes this a directory action even when
  // the right item is still a file.
  KWRFSObjectInfo* source = getInfoLeft();
  return source != nullptr && source->isDirectory();
}

void KWRObjectActionCopyAttributesRight::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountUpdatedRight);
}

void KWRObjectActionCopyAttributesRight::internalRun() {
  // Left is source, right is destination; doCopyPermissions needs both to be non-null.
  doCopyPermissions(getInfoLeft(), getInfoRight());
}
