// A hard link made on the left side.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKLEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKLEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionCreateHardLinkBase.h"

// Inherits the constructor and run from the base, so only identification and direction differ.
class KWRObjectActionCreateHardLinkLeft : public KWRObjectActionCreateHardLinkBase {
 public:
  using KWRObjectActionCreateHardLinkBase::KWRObjectActionCreateHardLinkBase;

  int getTypeId() override;
  // Returns false here, so the base's replaceLeftItemWithDatabase returns false too.
  bool isToRight() override;
  std::string getActionAttributedStringFileName() override;
  // Each link action of this class counts in the left-link counter.
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKLEFT_H_
