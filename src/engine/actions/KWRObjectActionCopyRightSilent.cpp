/*
 * Keeps every behaviour of a right copy except counting in statistics.
 */
#include "engine/actions/KWRObjectActionCopyRightSilent.h"

bool KWRObjectActionCopyRightSilent::shouldCountInStats() {
  return false;
}
