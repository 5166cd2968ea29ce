// One comparison of a source tree with a destination tree, turning every difference into an
// action pushed into the run's queue. This header declares what the run controllers call.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHT_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHT_H_

#include "engine/run/KWRUserEventHandler.h"

class KWRPreflight : public KWRUserEventHandler {
 public:
  // Walks and compares both trees; returns 0, or 4001 when stopped.
  virtual int run() = 0;
  // Ends the worker threads; called after run() and before destruction.
  virtual void stopThreads() = 0;
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHT_H_
