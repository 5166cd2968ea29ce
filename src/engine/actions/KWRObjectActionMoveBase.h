// Base of the moves: the left item is moved to the place and name of the right item. Afterwards
// the right object designates the moved item.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVEBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVEBASE_H_

#include <string>

#include "engine/actions/KWRObjectAction.h"

class KWRObjectActionMoveBase : public KWRObjectAction {
 public:
  using KWRObjectAction::KWRObjectAction;

  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVEBASE_H_
