// What the main controller gives the parts of a run it has made: the script controller, and
// through it the comparisons and the copy object. Each pointer must outlive the parts; a null
// one (a part used on its own, in tests) stands for a run that nobody commands.
#ifndef TIDEMARK_ENGINE_RUN_KWRRUNSERVICES_H_
#define TIDEMARK_ENGINE_RUN_KWRRUNSERVICES_H_

#include <functional>

class KWRRunControl;

struct KWRRunServices {
  // The run's pause, skip and stop.
  KWRRunControl* control = nullptr;
  // An alert of the run is being shown: the agent is started when someone can answer it.
  std::function<void()> alertShown;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRRUNSERVICES_H_
