// Creates in the left folder a folder like the right one, with its attributes. The left object is
// the parent folder.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRLEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRLEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionCreateFolderBase.h"

class KWRObjectActionCreateDirLeft : public KWRObjectActionCreateFolderBase {
 public:
  KWRObjectActionCreateDirLeft(KWRFSObjectInfo* parent, KWRFSObjectInfo* source,
                               KWRFSObjectInfo* folder);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  bool isToRight() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRLEFT_H_
