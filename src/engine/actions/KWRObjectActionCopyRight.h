// Copies the left file into the right folder under its own name. The right object is the
// destination folder.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionCopyBase.h"

class KWRObjectActionCopyRight : public KWRObjectActionCopyBase {
 public:
  // Scans the source first when the run asks for it (raises 10100 for a refused file).
  KWRObjectActionCopyRight(KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  uint64_t sizeToCopy() override;
  uint64_t spaceToCopy() override;
  bool rightObjectShouldBeDeletedDurngMove() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHT_H_
