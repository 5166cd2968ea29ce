/*
 * Matches items modified strictly before seconds_; an item whose modification date is absent never
 * matches.
 */
#include "engine/filters/KWRFilterModifiedBefore.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterModifiedBefore::exceptionMatchedBy(KWRFSObjectInfo* item) {
  std::optional<tdm::Date> date = item->copyModificationDate();
  return date && date->seconds < seconds_;
}
