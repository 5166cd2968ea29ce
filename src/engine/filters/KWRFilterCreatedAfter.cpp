/*
 * Matches items created strictly after the stored time; items without a creation date never match.
 */
#include "engine/filters/KWRFilterCreatedAfter.h"

#include "engine/fs/KWRFSObjectInfo.h"

bool KWRFilterCreatedAfter::exceptionMatchedBy(KWRFSObjectInfo* item) {
  std::optional<tdm::Date> date = item->copyCreationDate();
  return date && date->seconds > seconds_;
}
