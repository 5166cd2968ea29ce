/*
 * Matches only items whose modification date is strictly later than seconds_; an item with no date
 * never matches.
 */
#include "engine/filters/KWRFilterModifiedAfter.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterModifiedAfter::exceptionMatchedBy(KWRFSObjectInfo* item) {
  std::optional<tdm::Date> date = item->copyModificationDate();
  return date && date->seconds > seconds_;
}
