// Replaces the right item with a copy of the left item.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITERIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITERIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionOverwriteBase.h"

// Does not override isToRight; the direction sits in the toRight flag passed to the base.
class KWRObjectActionOverwriteRight : public KWRObjectActionOverwriteBase {
 public:
  // Left is the source and right the destination; the base constructor scans the left item.
  KWRObjectActionOverwriteRight(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  // Copies left over right through doCopyFile.
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITERIGHT_H_
