// Items whose name does not contain a given text (see KWRFilterNameContains).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMECONTAINSNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMECONTAINSNOT_H_

#include "engine/filters/KWRFilterNameContains.h"

class KWRFilterNameContainsNot : public KWRFilterNameContains {
 public:
  using KWRFilterNameContains::KWRFilterNameContains;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    return !KWRFilterNameContains::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMECONTAINSNOT_H_
