// Items with a colour label (0 none, 1 to 7).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERLABELIS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERLABELIS_H_

#include "engine/filters/KWRFilter.h"

class KWRFilterLabelIs : public KWRFilter {
 public:
  explicit KWRFilterLabelIs(int label) : label_(label) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;

 private:
  int label_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERLABELIS_H_
