// A clone that brings every item of the source over, newer destination items included,
// but keeps the items the source does not have. The attributes of a folder whose content is
// newer on the destination are left alone; those of a folder whose attributes alone differ are
// copied.
// The source is the left side and the destination the right side; only the destination
// changes.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSCLONEWITHOUTDELETINGDEST_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSCLONEWITHOUTDELETINGDEST_H_

#include "engine/compare/KWRNonIncrementalPreflight.h"

class KWRPreflightFSCloneWithoutDeletingDest : public KWRNonIncrementalPreflight {
 public:
  KWRPreflightFSCloneWithoutDeletingDest(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                                         KWRFSObjectInfo* destinationRoot);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSCLONEWITHOUTDELETINGDEST_H_
