// A backup that neither deletes nor overwrites: items missing from the source and
// destination items newer than their source are kept.
// The source is the left side and the destination the right side; only the destination
// changes.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUP_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUP_H_

#include "engine/compare/KWRNonIncrementalPreflight.h"

class KWRPreflightFSBackup : public KWRNonIncrementalPreflight {
 public:
  KWRPreflightFSBackup(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                       KWRFSObjectInfo* destinationRoot);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUP_H_
