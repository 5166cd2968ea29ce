// Items without a given colour label (see KWRFilterLabelIs).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERLABELISNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERLABELISNOT_H_

#include "engine/filters/KWRFilterLabelIs.h"

class KWRFilterLabelIsNot : public KWRFilterLabelIs {
 public:
  using KWRFilterLabelIs::KWRFilterLabelIs;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    return !KWRFilterLabelIs::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERLABELISNOT_H_
