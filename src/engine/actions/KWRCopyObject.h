// The copy engine: runs the run's action queue in its fixed order of kinds with pause, skip,
// stop and rollback. This header declares what the run controllers call.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECT_H_

#include "engine/run/KWRUserEventHandler.h"

class KWRCopyObject : public KWRUserEventHandler {
 public:
  virtual void run() = 0;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECT_H_
