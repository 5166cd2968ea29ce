// Copies the right file into the left folder under its own name (synchronisations). The left
// object is the destination folder.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYLEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYLEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionCopyBase.h"

class KWRObjectActionCopyLeft : public KWRObjectActionCopyBase {
 public:
  // Scans the source first when the run asks for it (raises 10100 for a refused file).
  KWRObjectActionCopyLeft(KWRFSObjectInfo* destinationFolder, KWRFSObjectInfo* source);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  uint64_t sizeToCopy() override;
  bool isToRight() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYLEFT_H_
