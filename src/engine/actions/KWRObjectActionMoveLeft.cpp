/*
 * Left move: its own type id, message and file name, and isToRight false; the move itself comes
 * from the base.
 */
#include "engine/actions/KWRObjectActionMoveLeft.h"

int KWRObjectActionMoveLeft::getTypeId() {
  return 12;
}

std::string KWRObjectActionMoveLeft::copyDisplayedMessage() {
  return messageTemplate("Moving \"%2$@\" to \"%1$@\"");
}

std::string KWRObjectActionMoveLeft::getActionAttributedStringFileName() {
  return "MoveLeft";
}

bool KWRObjectActionMoveLeft::isToRight() {
  return false;
}
