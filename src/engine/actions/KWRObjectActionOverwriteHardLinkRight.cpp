/*
 * Right hard-link replacement: type id, the right link counter, and the display file name it
 * shares with the right link creation.
 */
#include "engine/actions/KWRObjectActionOverwriteHardLinkRight.h"

#include "engine/reporting/KWRUtilStatistics.h"

int KWRObjectActionOverwriteHardLinkRight::getTypeId() {
  return 64;
}

std::string KWRObjectActionOverwriteHardLinkRight::getActionAttributedStringFileName() {
  return "CreateHardLinkRight";
}

void KWRObjectActionOverwriteHardLinkRight::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountLinkedRight);
}
