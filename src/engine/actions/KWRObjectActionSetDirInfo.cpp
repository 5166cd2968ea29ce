#include "engine/actions/KWRObjectActionSetDirInfo.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionSetDirInfo::KWRObjectActionSetDirInfo(KWRFSObjectInfo* left, KWRFSObjectInfo* right)
    : KWRObjectAction(left, right) {
  bool leftIsPackage = left != nullptr && left->isPackage();
  bool rightIsPackage = right != nullptr && right->isPackage();
  if (leftIsPackage && right != nullptr) right->setFlags(kKWRFSObjectIsPackage);
  if (rightIsPackage && left != nullptr) left->setFlags(kKWRFSObjectIsPackage);
}

int KWRObjectActionSetDirInfo::getTypeId() {
  return 6;
}

std::string KWRObjectActionSetDirInfo::copyDisplayedMessage() {
  return messageTemplate("Update \"%2$@\" informations");
}

std::string KWRObjectActionSetDirInfo::getActionAttributedStringFileName() {
  return "UpdateFldrInfoRight";
}

int KWRObjectActionSetDirInfo::weight() {
  return 3;
}

void KWRObjectActionSetDirInfo::internalRun() {
  // Runs after everything that changed the folder's content: the folder takes its source's
  // times, whatever the destination folder had before the run.
  KWRFSObjectInfo* source = getInfoLeft();
  if (source != nullptr && source->exists()) getInfoRight()->takeDatesOf(source);
  getInfoRight()->resetDates(this);
}
