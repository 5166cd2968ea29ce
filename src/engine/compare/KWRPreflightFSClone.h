// A clone: the destination becomes the source, deleting what the source does not have and
// replacing destination items that are newer.
// The source is the left side and the destination the right side; only the destination
// changes.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSCLONE_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSCLONE_H_

#include "engine/compare/KWRNonIncrementalPreflight.h"

class KWRPreflightFSClone : public KWRNonIncrementalPreflight {
 public:
  KWRPreflightFSClone(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                      KWRFSObjectInfo* destinationRoot);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSCLONE_H_
