// A move detected by a synchronisation on the left side.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVELEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVELEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionMoveBase.h"

class KWRObjectActionMoveLeft : public KWRObjectActionMoveBase {
 public:
  using KWRObjectActionMoveBase::KWRObjectActionMoveBase;

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  bool isToRight() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONMOVELEFT_H_
