// A copy to the right that the statistics do not count (files the engine writes for itself).
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTSILENT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTSILENT_H_

#include "engine/actions/KWRObjectActionCopyRight.h"

class KWRObjectActionCopyRightSilent : public KWRObjectActionCopyRight {
 public:
  using KWRObjectActionCopyRight::KWRObjectActionCopyRight;

  bool shouldCountInStats() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTSILENT_H_
