// A backup that deletes what the source no longer has but keeps destination items
// newer than their source.
// The source is the left side and the destination the right side; only the destination
// changes.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUPDELETINGINDEST_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUPDELETINGINDEST_H_

#include "engine/compare/KWRNonIncrementalPreflight.h"

class KWRPreflightFSBackupDeletingInDest : public KWRNonIncrementalPreflight {
 public:
  KWRPreflightFSBackupDeletingInDest(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                                     KWRFSObjectInfo* destinationRoot);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUPDELETINGINDEST_H_
