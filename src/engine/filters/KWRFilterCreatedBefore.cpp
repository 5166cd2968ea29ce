/*
 * Matches items created strictly before the stored time; items without a creation date never
 * match.
 */
#include "engine/filters/KWRFilterCreatedBefore.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterCreatedBefore::exceptionMatchedBy(KWRFSObjectInfo* item) {
  std::optional<tdm::Date> date = item->copyCreationDate();
  return date && date->seconds < seconds_;
}
