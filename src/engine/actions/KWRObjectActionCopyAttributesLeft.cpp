/*
 * Gives the left item the attributes of the right item; because the action goes leftwards, the
 * right object is the source in every method here, and the work counts as an update on the left.
 */
#include "engine/actions/KWRObjectActionCopyAttributesLeft.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

int KWRObjectActionCopyAttributesLeft::getTypeId() {
  return 60;
}

std::string KWRObjectActionCopyAttributesLeft::copyDisplayedMessage() {
  return messageTemplate("Update \"%1$@\"");
}

std::string KWRObjectActionCopyAttributesLeft::getActionAttributedStringFileName() {
  return "CopyAttrLeft";
}

bool KWRObjectActionCopyAttributesLeft::isToRight() {
  return false;
}

bool KWRObjectActionCopyAttributesLeft::isThisActionDoneOnDirectories() {
  // The right object is the source, so the action is on directories when the item whose attributes
  // are copied is a folder.
  KWRFSObjectInfo* source = getInfoRight();
  return source != nullptr && source->isDirectory();
}

void KWRObjectActionCopyAttributesLeft::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountUpdatedLeft);
}

void KWRObjectActionCopyAttributesLeft::internalRun() {
  // Arguments reversed from the right-hand kind: right is the source, left the destination.
  doCopyPermissions(getInfoRight(), getInfoLeft());
}
