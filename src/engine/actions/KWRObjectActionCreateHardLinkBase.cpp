#include "engine/actions/KWRObjectActionCreateHardLinkBase.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionCreateHardLinkBase::KWRObjectActionCreateHardLinkBase(
    KWRFSObjectInfo* existing, KWRFSObjectInfo* destinationFolder, std::string newName)
    : KWRObjectAction(existing, destinationFolder), newName_(std::move(newName)) {}

bool KWRObjectActionCreateHardLinkBase::shouldCountInStats() {
  return true;
}

std::string KWRObjectActionCreateHardLinkBase::copyDisplayedMessage() {
  return messageTemplate("Create hardlink of \"%1$@\" in \"%2$@\"");
}

bool KWRObjectActionCreateHardLinkBase::replaceLeftItemWithDatabase() {
  return isToRight();
}

void KWRObjectActionCreateHardLinkBase::internalRun() {
  KWRFSObjectInfo* existing = getInfoLeft();
  existing->hardLinkTo(getInfoRight(), newName_.empty() ? existing->name() : newName_, this);
}
