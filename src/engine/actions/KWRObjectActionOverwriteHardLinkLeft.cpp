/*
 * Left hard-link replacement: its type id, isToRight false, the left link counter, and the display
 * file name of the left link creation.
 */
#include "engine/actions/KWRObjectActionOverwriteHardLinkLeft.h"

#include "engine/reporting/KWRUtilStatistics.h"

int KWRObjectActionOverwriteHardLinkLeft::getTypeId() {
  return 65;
}

bool KWRObjectActionOverwriteHardLinkLeft::isToRight() {
  return false;
}

std::string KWRObjectActionOverwriteHardLinkLeft::getActionAttributedStringFileName() {
  return "CreateHardLinkLeft";
}

void KWRObjectActionOverwriteHardLinkLeft::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  selectCounter(counters, counter, KWCountLinkedLeft);
}
