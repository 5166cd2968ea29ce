// Every item but one (see KWRFilterPathIs).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERPATHISNOT_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERPATHISNOT_H_

#include "engine/filters/KWRFilterPathIs.h"

// Inverts KWRFilterPathIs, so with a null object every item matches.
class KWRFilterPathIsNot : public KWRFilterPathIs {
 public:
  using KWRFilterPathIs::KWRFilterPathIs;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override {
    // The qualified call skips virtual dispatch; an unqualified call would recurse into this
    // override.
    return !KWRFilterPathIs::exceptionMatchedBy(item);
  }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERPATHISNOT_H_
