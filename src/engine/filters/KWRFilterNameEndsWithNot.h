// Items whose name does not end with a given text (see KWRFilterNameEndsWith).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEENDSWITHNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEENDSWITHNOT_H_

#include "engine/filters/KWRFilterNameEndsWith.h"

class KWRFilterNameEndsWithNot : public KWRFilterNameEndsWith {
 public:
  using KWRFilterNameEndsWith::KWRFilterNameEndsWith;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    return !KWRFilterNameEndsWith::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEENDSWITHNOT_H_
