// An item of the left side replaced by a hard link.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKLEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKLEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionOverwriteHardLinkBase.h"

// The left and right variants differ only in id, direction, file name and counter; the run is
// shared in the base.
class KWRObjectActionOverwriteHardLinkLeft : public KWRObjectActionOverwriteHardLinkBase {
 public:
  using KWRObjectActionOverwriteHardLinkBase::KWRObjectActionOverwriteHardLinkBase;

  int getTypeId() override;
  // False: the replaced item is on the left.
  bool isToRight() override;
  std::string getActionAttributedStringFileName() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONOVERWRITEHARDLINKLEFT_H_
