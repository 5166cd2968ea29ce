// Items whose name does not begin with a given text (see KWRFilterNameBeginsWith).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEBEGINWITHNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEBEGINWITHNOT_H_

#include "engine/filters/KWRFilterNameBeginsWith.h"

class KWRFilterNameBeginWithNot : public KWRFilterNameBeginsWith {
 public:
  using KWRFilterNameBeginsWith::KWRFilterNameBeginsWith;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    return !KWRFilterNameBeginsWith::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEBEGINWITHNOT_H_
