/*
 * Matches items modified on the same local calendar day as the given date, by comparing the
 * calendar's day numbers.
 */
#include "engine/filters/KWRFilterModifiedOn.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRFilterModifiedOn::KWRFilterModifiedOn(tdm::Date date, tdm::LocalCalendar calendar)
    : calendar_(calendar), day_(calendar.dayNumber(date)) {}

bool KWRFilterModifiedOn::exceptionMatchedBy(KWRFSObjectInfo* item) {
  // A date the calendar cannot place yields kNoDay, and the filter then matches nothing.
  if (day_ == tdm::LocalCalendar::kNoDay) return false;
  std::optional<tdm::Date> date = item->copyModificationDate();
  return date && calendar_.dayNumber(*date) == day_;
}
