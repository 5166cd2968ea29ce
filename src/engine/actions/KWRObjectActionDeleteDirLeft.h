// Deletes the left folder once its content is gone (the comparison orders the deletion of the
// content first). The folder is marked scheduled for deletion until the action is cancelled.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEDIRLEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEDIRLEFT_H_

#include "engine/actions/KWRObjectActionDeleteLeft.h"

class KWRObjectActionDeleteDirLeft : public KWRObjectActionDeleteLeft {
 public:
  explicit KWRObjectActionDeleteDirLeft(KWRFSObjectInfo* folder);

  void cancel() override;
  int weight() override;
  bool isThisActionDoneOnDirectories() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEDIRLEFT_H_
