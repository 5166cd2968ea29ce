// An item of the right side replaced by a hard link.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKRIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKRIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionOverwriteHardLinkBase.h"

// Keeps the base's isToRight and copyDisplayedMessage, overriding only id, file name and counter.
class KWRObjectActionOverwriteHardLinkRight : public KWRObjectActionOverwriteHardLinkBase {
 public:
  using KWRObjectActionOverwriteHardLinkBase::KWRObjectActionOverwriteHardLinkBase;

  int getTypeId() override;
  std::string getActionAttributedStringFileName() override;
  // Points the caller's counter at the right-link count.
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKRIGHT_H_
