// Base of the actions that replace an item with a hard link to an existing item of the same side.
// The right object is the item to replace.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKBASE_H_

#include "engine/actions/KWRObjectActionCreateHardLinkBase.h"

class KWRObjectActionOverwriteHardLinkBase : public KWRObjectActionCreateHardLinkBase {
 public:
  KWRObjectActionOverwriteHardLinkBase(KWRFSObjectInfo* existing, KWRFSObjectInfo* itemToReplace);

  // Removes the item to replace, then links under its name in its folder.
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKBASE_H_
