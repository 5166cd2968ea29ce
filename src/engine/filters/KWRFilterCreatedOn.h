// Files created on the same calendar day as a date, in this machine's time zone (whatever the
// times of day). A file without that date never matches.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERCREATEDON_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERCREATEDON_H_

#include <cstdint>
#include "engine/filters/KWRFilter.h"
#include "engine/filters/LocalCalendar.h"
#include "support/Value.h"

class KWRFilterCreatedOn : public KWRFilter {
 public:
  // The day is taken in the calendar's zone, and so are the items' dates.
  explicit KWRFilterCreatedOn(tdm::Date date,
                              tdm::LocalCalendar calendar = tdm::LocalCalendar::current());
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool onlyFilerFiles() const override { return true; }
  int32_t dayNumber() const { return day_; }

 private:
  tdm::LocalCalendar calendar_;
  int32_t day_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERCREATEDON_H_
