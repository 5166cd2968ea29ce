// Items whose name ends with a given text: case-sensitive, and never in the middle of a
// character. An empty text ends no name.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEENDSWITH_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEENDSWITH_H_

#include <string>
#include "engine/filters/KWRFilter.h"

class KWRFilterNameEndsWith : public KWRFilter {
 public:
  explicit KWRFilterNameEndsWith(std::string suffix);
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;

 private:
  std::string decomposedSuffix_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEENDSWITH_H_
