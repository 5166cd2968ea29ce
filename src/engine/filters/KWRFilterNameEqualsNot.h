// Items whose name is not a given name (see KWRFilterNameEquals).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEEQUALSNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEEQUALSNOT_H_

#include "engine/filters/KWRFilterNameEquals.h"

class KWRFilterNameEqualsNot : public KWRFilterNameEquals {
 public:
  using KWRFilterNameEquals::KWRFilterNameEquals;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    return !KWRFilterNameEquals::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEEQUALSNOT_H_
