// Base of the actions that replace an existing item with a copy of the item of the other side.
// Both objects are items.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEBASE_H_

#include <string>

#include "engine/actions/KWRObjectActionCopyBase.h"

class KWRObjectActionOverwriteBase : public KWRObjectActionCopyBase {
 public:
  // Marks the destination pending for the hard-link registry and scans the source when the
  // run asks for it (raises 10100 for a refused file).
  KWRObjectActionOverwriteBase(KWRFSObjectInfo* left, KWRFSObjectInfo* right, bool toRight);

  uint64_t sizeToCopy() override;
  uint64_t sizeDeleted() override;
  uint64_t spaceToCopy() override;
  uint64_t spaceFreed() override;
  // Replaces destination (an item) with a copy of source.
  void doCopyFile(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) override;

 protected:
  KWRFSObjectInfo* source();
  KWRFSObjectInfo* destination();

 private:
  bool toRight_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEBASE_H_
