#include "engine/actions/KWRObjectActionDeleteRightRecursive.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

namespace {

// The length of a recursive deletion is not known in advance: the statistics count it as time
// of unknown length, also when it fails.
class IndeterminatePhase {
 public:
  IndeterminatePhase() {
    if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
      statistics->startIndeterminatePhase();
    }
  }
  ~IndeterminatePhase() {
    if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
      statistics->stopIndeterminatePhase();
    }
  }
};

}  // namespace

void KWRObjectActionDeleteRightRecursive::internalRun() {
  IndeterminatePhase phase;
  getInfoRight()->removeDir(this, true);
}
