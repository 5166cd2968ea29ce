#include "engine/actions/KWRObjectActionOverwriteHardLinkBase.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionOverwriteHardLinkBase::KWRObjectActionOverwriteHardLinkBase(
    KWRFSObjectInfo* existing, KWRFSObjectInfo* itemToReplace)
    : KWRObjectActionCreateHardLinkBase(existing, itemToReplace, std::string()) {}

void KWRObjectActionOverwriteHardLinkBase::internalRun() {
  getInfoLeft()->overwritehardLinkTo(getInfoRight(), this);
}
