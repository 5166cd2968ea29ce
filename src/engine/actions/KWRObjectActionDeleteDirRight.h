// Deletes the right folder once its content is gone (the comparison orders the deletion of the
// content first). The folder is marked scheduled for deletion until the action is cancelled.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEDIRRIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEDIRRIGHT_H_

#include "engine/actions/KWRObjectActionDeleteRight.h"

class KWRObjectActionDeleteDirRight : public KWRObjectActionDeleteRight {
 public:
  explicit KWRObjectActionDeleteDirRight(KWRFSObjectInfo* folder);

  void cancel() override;
  int weight() override;
  bool isThisActionDoneOnDirectories() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEDIRRIGHT_H_
