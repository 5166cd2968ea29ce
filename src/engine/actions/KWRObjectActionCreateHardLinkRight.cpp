/*
 * Identifies the right-side link and counts it under the right-link counter, leaving isToRight to
 * the inherited version.
 */
#include "engine/actions/KWRObjectActionCreateHardLinkRight.h"

#include "engine/reporting/KWRUtilStatistics.h"

int KWRObjectActionCreateHardLinkRight::getTypeId() {
  return 62;
}

std::string KWRObjectActionCreateHardLinkRight::getActionAttributedStringFileName() {
  return "CreateHardLinkRight";
}

void KWRObjectActionCreateHardLinkRight::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountLinkedRight);
}
