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
  getInfoRight()->resetDates(this);
}
