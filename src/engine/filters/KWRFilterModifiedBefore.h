// Files last modified strictly before an instant; a file without that date never matches.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERMODIFIEDBEFORE_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERMODIFIEDBEFORE_H_

#include "engine/filters/KWRFilter.h"
#include "support/Value.h"

class KWRFilterModifiedBefore : public KWRFilter {
 public:
  explicit KWRFilterModifiedBefore(tdm::Date date) : seconds_(date.seconds) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool onlyFilerFiles() const override { return true; }

 private:
  double seconds_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERMODIFIEDBEFORE_H_
