/*
 * Matches sizes that differ from the target by less than size_ / 100, rounded down.
 */
#include "engine/filters/KWRFilterFileSizeIs.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterFileSizeIs::exceptionMatchedBy(KWRFSObjectInfo* item) {
  uint64_t size = item->size();
  uint64_t difference = size > size_ ? size - size_ : size_ - size;
  // Example: for size_ 250 the band is 2, so only 249 to 251 match.
  return difference < size_ / 100;
}
