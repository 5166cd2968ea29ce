// Repairs the permissions of a cloned volume. On this system the clone itself gives every item
// the owner, group, mode and access list of its source (and the next run restores any that
// changed), so there is nothing left to put right: the action checks that the volume is there
// and changes nothing.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRRESPAIRDISKPERMISSIONSOBJECTACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRRESPAIRDISKPERMISSIONSOBJECTACTION_H_

#include "engine/actions/KWRObjectAction.h"

class KWRRespairDiskPermissionsObjectAction : public KWRObjectAction {
 public:
  explicit KWRRespairDiskPermissionsObjectAction(KWRFSObjectInfo* volume);

  int getTypeId() override { return 1002; }
  std::string copyDisplayedMessage() override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRRESPAIRDISKPERMISSIONSOBJECTACTION_H_
