// Files (and packages) whose name does not end with an extension (see KWRFilterKindIsExtention).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISNOTEXTENTION_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISNOTEXTENTION_H_

#include "engine/filters/KWRFilterNameEndsWithNot.h"

class KWRFilterKindIsNotExtention : public KWRFilterNameEndsWithNot {
 public:
  using KWRFilterNameEndsWithNot::KWRFilterNameEndsWithNot;
  bool onlyFilerFiles() const override { return true; }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISNOTEXTENTION_H_
