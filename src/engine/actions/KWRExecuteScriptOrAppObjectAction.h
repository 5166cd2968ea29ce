// Runs a program the script names (the preparation or post-execution application) with the
// engine's rights (the script owner's), from its path alone: no shell and no arguments, so that
// nothing in the script can change what runs. Waits for it to end, at most the time limit.
// Raises the stored error number (4000 or 4001; domain OSStatus) when it cannot be found
// (code -43), ends with a non-zero status (that status) or is stopped for taking too long (-1).
#ifndef TIDEMARK_ENGINE_ACTIONS_KWREXECUTESCRIPTORAPPOBJECTACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWREXECUTESCRIPTORAPPOBJECTACTION_H_

#include "engine/actions/KWRObjectAction.h"

class KWRExecuteScriptOrAppObjectAction : public KWRObjectAction {
 public:
  static constexpr double kDefaultTimeLimitSeconds = 3600;

  KWRExecuteScriptOrAppObjectAction(KWRFSObjectInfo* item, int32_t errorNumber,
                                    double timeLimitSeconds = kDefaultTimeLimitSeconds);

  int getTypeId() override { return 1000; }
  std::string copyDisplayedMessage() override;
  void internalRun() override;

 private:
  int32_t errorNumber_;
  double timeLimitSeconds_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWREXECUTESCRIPTORAPPOBJECTACTION_H_
