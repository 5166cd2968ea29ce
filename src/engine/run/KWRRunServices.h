// What the main controller gives the script controller it has made: the run's control, the
// parts it owns, and the answers only it can give. Each pointer must outlive the script
// controller; a null pointer or an empty function (a script controller used on its own, in
// tests) stands for a run that nobody commands and that has no such part.
//
// The channel and the filter controller are made after the script controller (the channel
// serves it; the filters are made when the run starts): the main controller gives them with
// KWRScriptController::setChannel and setFilterController.
#ifndef TIDEMARK_ENGINE_RUN_KWRRUNSERVICES_H_
#define TIDEMARK_ENGINE_RUN_KWRRUNSERVICES_H_

#include <functional>

#include "support/Value.h"

class KWRReadOnlyDatabaseManager;
class KWRRunControl;
class KWRScript;
class KWRUtilStatistics;
namespace tdm {
class RunLoop;
}

struct KWRRunServices {
  // The run's pause, skip and stop.
  KWRRunControl* control = nullptr;
  // Stops the run (a question answered with "stop").
  std::function<void()> stopRun;
  // An alert of the run is being shown: the agent is started when someone can answer it.
  std::function<void()> alertShown;
  // The script owner's preferences as the daemon keeps them.
  std::function<tdm::Dictionary(const KWRScript&)> ownerPreferences;
  KWRUtilStatistics* statistics = nullptr;
  KWRReadOnlyDatabaseManager* discs = nullptr;
  // The main thread's run loop, on which disks appearing are watched; null when none serves
  // the run.
  tdm::RunLoop* mainRunLoop = nullptr;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRRUNSERVICES_H_
