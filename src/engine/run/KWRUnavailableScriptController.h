// The controller of a kind of script this build cannot run yet: the run fails when it is
// prepared, with error 1060 naming what is missing, before anything is resolved or changed.
#ifndef TIDEMARK_ENGINE_RUN_KWRUNAVAILABLESCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRUNAVAILABLESCRIPTCONTROLLER_H_

#include <string>

#include "engine/run/KWRScriptController.h"

class KWRUnavailableScriptController : public KWRScriptController {
 public:
  // feature: what the script asks for, in words ("synchronisations").
  KWRUnavailableScriptController(std::shared_ptr<KWRScript> script, bool preview,
                                 KWRReasonForLaunchingScript reason, std::string feature,
                                 KWRRunServices services = {});

  void prepare(std::deque<KWRPreflight*>* preflights) override;
  KWRPreflight* preflightWithSourceAndDestination(KWRFSObjectInfo* source,
                                                  KWRFSObjectInfo* destination) override;

 private:
  std::string feature_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRUNAVAILABLESCRIPTCONTROLLER_H_
