// Gives the right item the attributes of the left item. A file that a folder replaces is removed
// and the folder created in its place.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYATTRIBUTESRIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYATTRIBUTESRIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionCopyBase.h"

class KWRObjectActionCopyAttributesRight : public KWRObjectActionCopyBase {
 public:
  using KWRObjectActionCopyBase::KWRObjectActionCopyBase;

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  bool rightObjectShouldBeDeletedDurngMove() override;
  bool isThisActionDoneOnDirectories() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYATTRIBUTESRIGHT_H_
