/*
 * Matches items whose size is strictly greater than the threshold; equal sizes do not match.
 */
#include "engine/filters/KWRFilterFileSizeIsGreaterThan.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterFileSizeIsGreaterThan::exceptionMatchedBy(KWRFSObjectInfo* item) {
  return item->size() > size_;
}
