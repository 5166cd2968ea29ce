/*
 * Type matching is left entirely to the item's conformance check against the stored type
 * identifier.
 */
#include "engine/filters/KWRFilterKindIs.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterKindIs::exceptionMatchedBy(KWRFSObjectInfo* item) {
  return item->comformsToUTI(type_);
}
