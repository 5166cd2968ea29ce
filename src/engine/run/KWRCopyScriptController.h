// The factory of script controllers: the controller for the script's kind. Backups and
// synchronisations run; the kinds whose controllers come later get one that refuses the run
// when it is prepared (error 1060 naming the kind), and so does a script of no known kind
// (which validation refuses first).
#ifndef TIDEMARK_ENGINE_RUN_KWRCOPYSCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRCOPYSCRIPTCONTROLLER_H_

#include <memory>

#include "engine/run/KWRRunServices.h"
#include "support/KWRReasonForLaunchingScript.h"

class KWRScript;
class KWRScriptController;

std::unique_ptr<KWRScriptController> KWRCopyScriptController(std::shared_ptr<KWRScript> script,
                                                             bool preview,
                                                             KWRReasonForLaunchingScript reason,
                                                             KWRRunServices services = {});

#endif  // TIDEMARK_ENGINE_RUN_KWRCOPYSCRIPTCONTROLLER_H_
