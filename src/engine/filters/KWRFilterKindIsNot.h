// Files (and packages) not of a type (see KWRFilterKindIs).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISNOT_H_

#include "engine/filters/KWRFilterKindIs.h"

class KWRFilterKindIsNot : public KWRFilterKindIs {
 public:
  using KWRFilterKindIs::KWRFilterKindIs;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    return !KWRFilterKindIs::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISNOT_H_
