/*
 * Points the shared link logic at the left side: its own type id and name, not towards the right,
 * and counted under the left-link counter.
 */
#include "engine/actions/KWRObjectActionCreateHardLinkLeft.h"

#include "engine/reporting/KWRUtilStatistics.h"

int KWRObjectActionCreateHardLinkLeft::getTypeId() {
  return 63;
}

bool KWRObjectActionCreateHardLinkLeft::isToRight() {
  return false;
}

std::string KWRObjectActionCreateHardLinkLeft::getActionAttributedStringFileName() {
  return "CreateHardLinkLeft";
}

void KWRObjectActionCreateHardLinkLeft::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountLinkedLeft);
}
