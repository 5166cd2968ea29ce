// A restore: puts the backed-up items back over the destination, even over unchanged
// files, and keeps the items that the backup does not have.
// The source is the left side and the destination the right side; only the destination
// changes.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSOVERIDEDEST_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSOVERIDEDEST_H_

#include "engine/compare/KWRNonIncrementalPreflight.h"

class KWRPreflightFSOverideDest : public KWRNonIncrementalPreflight {
 public:
  KWRPreflightFSOverideDest(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                            KWRFSObjectInfo* destinationRoot);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSOVERIDEDEST_H_
