// Base of the actions that delete an item. The constructors set the item's hard-link flag to
// scheduled for deletion, so that no later link of a file is made to it; cancel() clears it.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEBASE_H_

#include <string>

#include "engine/actions/KWRObjectAction.h"

class KWRObjectActionDeleteBase : public KWRObjectAction {
 public:
  KWRObjectActionDeleteBase(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  void cancel() override;
  bool shouldCountInStats() override;
  bool isDelete() override;
  // The deleted item's size (the other side's object when the item is missing).
  uint64_t sizeDeleted() override;
  uint64_t spaceFreed() override;

  // Removes the item (a folder only when it is empty).
  virtual void deleteItem(KWRFSObjectInfo* object);

 protected:
  // The item this action deletes.
  virtual KWRFSObjectInfo* deletedItem() = 0;
  // For the constructors of the concrete classes, once the item is known.
  void markScheduledForDeletion();
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEBASE_H_
