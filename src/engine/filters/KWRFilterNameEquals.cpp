/*
 * Equality is delegated to compareNames, which returns zero for names it treats as the same.
 */
#include "engine/filters/KWRFilterNameEquals.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/NameCompare.h"

bool KWRFilterNameEquals::exceptionMatchedBy(KWRFSObjectInfo* item) {
  return tdm::compareNames(item->name(), name_) == 0;
}
