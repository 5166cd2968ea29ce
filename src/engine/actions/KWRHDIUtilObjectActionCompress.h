// Makes the compressed form of the script's disk image from its mounted working copy, after
// the copy phase. Raises 2022 with the tools' output ("logs") when that fails, unless the run
// was stopped (which is what made it fail).
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONCOMPRESS_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONCOMPRESS_H_

#include "engine/actions/KWRHDIUtilObjectActionBase.h"

class KWRHDIUtilObjectActionCompress : public KWRHDIUtilObjectActionBase {
 public:
  using KWRHDIUtilObjectActionBase::KWRHDIUtilObjectActionBase;

  int getTypeId() override { return 1003; }
  std::string copyDisplayedMessage() override;

 protected:
  void runTool() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONCOMPRESS_H_
