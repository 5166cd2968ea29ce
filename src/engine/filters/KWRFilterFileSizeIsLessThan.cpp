/*
 * A file matches only when its size is strictly below size_, so a 100-byte file fails against a
 * limit of 100.
 */
#include "engine/filters/KWRFilterFileSizeIsLessThan.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterFileSizeIsLessThan::exceptionMatchedBy(KWRFSObjectInfo* item) {
  return item->size() < size_;
}
