// Creates in the right folder a folder like the left one, with its attributes. The right object is
// the parent folder.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRRIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRRIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionCreateFolderBase.h"

class KWRObjectActionCreateDirRight : public KWRObjectActionCreateFolderBase {
 public:
  KWRObjectActionCreateDirRight(KWRFSObjectInfo* source, KWRFSObjectInfo* parent,
                                KWRFSObjectInfo* folder);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  bool rightObjectShouldBeDeletedDurngMove() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRRIGHT_H_
