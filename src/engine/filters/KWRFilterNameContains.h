// Items whose name contains a given text: case-sensitive, and only where the text starts and
// ends between two characters. An empty text is in no name.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMECONTAINS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMECONTAINS_H_

#include <string>
#include "engine/filters/KWRFilter.h"

class KWRFilterNameContains : public KWRFilter {
 public:
  explicit KWRFilterNameContains(std::string text);
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;

 private:
  std::string decomposedText_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMECONTAINS_H_
