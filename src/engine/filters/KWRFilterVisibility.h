// Visible items (built with true) or invisible ones (false). Names beginning with "." and items
// flagged invisible are invisible.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERVISIBILITY_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERVISIBILITY_H_

#include "engine/filters/KWRFilter.h"

class KWRFilterVisibility : public KWRFilter {
 public:
  explicit KWRFilterVisibility(bool visible) : visible_(visible) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;

 private:
  bool visible_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERVISIBILITY_H_
