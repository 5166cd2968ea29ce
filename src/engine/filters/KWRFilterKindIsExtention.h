// Files (and packages) whose name ends with an extension, given with its leading dot; the case
// counts (".txt" does not take "notes.TXT").
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISEXTENTION_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISEXTENTION_H_

#include "engine/filters/KWRFilterNameEndsWith.h"

class KWRFilterKindIsExtention : public KWRFilterNameEndsWith {
 public:
  using KWRFilterNameEndsWith::KWRFilterNameEndsWith;
  bool onlyFilerFiles() const override { return true; }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDISEXTENTION_H_
