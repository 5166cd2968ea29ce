/*
 * Supplies the sizes and flag handling common to deletions; each concrete class only names its
 * deleted item through deletedItem().
 */
#include "engine/actions/KWRObjectActionDeleteBase.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionDeleteBase::KWRObjectActionDeleteBase(KWRFSObjectInfo* left, KWRFSObjectInfo* right)
    : KWRObjectAction(left, right) {}

void KWRObjectActionDeleteBase::markScheduledForDeletion() {
  if (KWRFSObjectInfo* item = deletedItem())
    item->setHardLinkFlag(kKWRHardLinkScheduledForDeletion);
}

void KWRObjectActionDeleteBase::cancel() {
  // Resets to kKWRHardLinkNone, whatever the flag held before.
  if (KWRFSObjectInfo* item = deletedItem()) item->setHardLinkFlag(kKWRHardLinkNone);
}

bool KWRObjectActionDeleteBase::shouldCountInStats() {
  return true;
}

bool KWRObjectActionDeleteBase::isDelete() {
  return true;
}

uint64_t KWRObjectActionDeleteBase::sizeDeleted() {
  KWRFSObjectInfo* item = deletedItem();
  // When the item is missing, a right-side action uses the left object and any other uses the
  // right; with neither, the size is 0.
  if (item == nullptr) item = isToRight() ? getInfoLeft() : getInfoRight();
  return item ? item->size() : 0;
}

uint64_t KWRObjectActionDeleteBase::spaceFreed() {
  KWRFSObjectInfo* item = deletedItem();
  if (item == nullptr) item = isToRight() ? getInfoLeft() : getInfoRight();
  // Uses allocatedSize rather than size, so the figure is the disk space given back.
  return item ? item->allocatedSize() : 0;
}

void KWRObjectActionDeleteBase::deleteItem(KWRFSObjectInfo* object) {
  object->remove(this);
}
