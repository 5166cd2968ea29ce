// A hard link made on the right side.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKRIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKRIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionCreateHardLinkBase.h"

// Differs from the left variant in not overriding isToRight, so the direction comes from
// KWRObjectAction.
class KWRObjectActionCreateHardLinkRight : public KWRObjectActionCreateHardLinkBase {
 public:
  using KWRObjectActionCreateHardLinkBase::KWRObjectActionCreateHardLinkBase;

  // 62 here, against 63 for the left variant.
  int getTypeId() override;
  std::string getActionAttributedStringFileName() override;
  // Selects KWCountLinkedRight with no condition, unlike split copies.
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKRIGHT_H_
