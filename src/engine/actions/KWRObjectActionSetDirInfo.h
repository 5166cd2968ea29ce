// Writes the right folder's dates back once its content was written (writing into a folder changes
// its dates). Runs after every copy, innermost folder first.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONSETDIRINFO_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONSETDIRINFO_H_

#include <string>

#include "engine/actions/KWRObjectAction.h"

class KWRObjectActionSetDirInfo : public KWRObjectAction {
 public:
  // Each side becomes a package when the other side is one.
  KWRObjectActionSetDirInfo(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  int weight() override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONSETDIRINFO_H_
