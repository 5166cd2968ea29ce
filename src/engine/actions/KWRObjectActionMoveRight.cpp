/*
 * Right move: type id, message and file name only; isToRight and the run come from the base.
 */
#include "engine/actions/KWRObjectActionMoveRight.h"

int KWRObjectActionMoveRight::getTypeId() {
  return 11;
}

std::string KWRObjectActionMoveRight::copyDisplayedMessage() {
  return messageTemplate("Moving \"%1$@\" to \"%2$@\"");
}

std::string KWRObjectActionMoveRight::getActionAttributedStringFileName() {
  return "MoveRight";
}
