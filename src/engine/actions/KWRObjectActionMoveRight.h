// A move detected by a synchronisation on the right side.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVERIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVERIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionMoveBase.h"

class KWRObjectActionMoveRight : public KWRObjectActionMoveBase {
 public:
  using KWRObjectActionMoveBase::KWRObjectActionMoveBase;

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVERIGHT_H_
