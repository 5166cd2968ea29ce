/*
 * Matches items whose creation date falls on the stored day, both dates converted through the same
 * calendar.
 */
#include "engine/filters/KWRFilterCreatedOn.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRFilterCreatedOn::KWRFilterCreatedOn(tdm::Date date, tdm::LocalCalendar calendar)
    : calendar_(calendar), day_(calendar.dayNumber(date)) {}

bool KWRFilterCreatedOn::exceptionMatchedBy(KWRFSObjectInfo* item) {
  // A day that could not be computed matches nothing, before any date is read.
  if (day_ == tdm::LocalCalendar::kNoDay) return false;
  std::optional<tdm::Date> date = item->copyCreationDate();
  return date && calendar_.dayNumber(*date) == day_;
}
