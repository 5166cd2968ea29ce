// Replaces the left item with a copy of the right item.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITELEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITELEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionOverwriteBase.h"

// Both objects must be present when it runs; doCopyFile throws for a missing one.
class KWRObjectActionOverwriteLeft : public KWRObjectActionOverwriteBase {
 public:
  // Left is the destination and right the source.
  KWRObjectActionOverwriteLeft(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  // False, matching the toRight flag given to the base.
  bool isToRight() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITELEFT_H_
