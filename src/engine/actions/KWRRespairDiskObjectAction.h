// Checks the file system of a volume after a bootable clone, read-only (fsck -n). A mounted
// volume is refused: the action then carries an error whose "reason" says so, as it does when
// the check finds errors ("logs": the tool's output).
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRRESPAIRDISKOBJECTACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRRESPAIRDISKOBJECTACTION_H_

#include "engine/actions/KWRObjectAction.h"

class KWRRespairDiskObjectAction : public KWRObjectAction {
 public:
  // The volume is its root object, or a block device.
  explicit KWRRespairDiskObjectAction(KWRFSObjectInfo* volume);

  int getTypeId() override { return 1001; }
  std::string copyDisplayedMessage() override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRRESPAIRDISKOBJECTACTION_H_
