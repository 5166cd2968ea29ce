/*
 * Matches an item when its isInvisible() result differs from visible_.
 */
#include "engine/filters/KWRFilterVisibility.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterVisibility::exceptionMatchedBy(KWRFSObjectInfo* item) {
  return item->isInvisible() != visible_;
}
