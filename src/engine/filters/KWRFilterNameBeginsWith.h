// Items whose name begins with a given text: case-sensitive, and never in the middle of a
// character (the text "e" does not begin the name "é", whichever way it is spelt). An empty
// text begins no name.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEBEGINSWITH_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEBEGINSWITH_H_

#include <string>
#include "engine/filters/KWRFilter.h"

class KWRFilterNameBeginsWith : public KWRFilter {
 public:
  explicit KWRFilterNameBeginsWith(std::string prefix);
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;

 private:
  std::string decomposedPrefix_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEBEGINSWITH_H_
