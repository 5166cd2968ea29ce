/*
 * Compares the item's label, narrowed to 16 bits, with the stored label for equality.
 */
#include "engine/filters/KWRFilterLabelIs.h"

#include <cstdint>

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterLabelIs::exceptionMatchedBy(KWRFSObjectInfo* item) {
  return static_cast<int16_t>(item->getLabelNumber()) == label_;
}
