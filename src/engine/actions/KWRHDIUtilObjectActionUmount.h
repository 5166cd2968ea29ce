// Unmounts the script's disk image (a stopped run unwinding, the end of a run). A failure is
// logged, not reported: the daemon takes away what a run leaves mounted.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONUMOUNT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONUMOUNT_H_

#include "engine/actions/KWRHDIUtilObjectActionBase.h"

class KWRHDIUtilObjectActionUmount : public KWRHDIUtilObjectActionBase {
 public:
  using KWRHDIUtilObjectActionBase::KWRHDIUtilObjectActionBase;

  int getTypeId() override { return 1005; }
  std::string copyDisplayedMessage() override;

 protected:
  void runTool() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONUMOUNT_H_
