// Compares two trees with the clone strategy (deleting, overwriting), as a run's preflight
// does: the system filter, the statistics and the action queue are all in place; nothing is
// copied. Prints the counts and the time taken.
//
//   bench_preflight SOURCE DESTINATION
#include <chrono>
#include <cstdio>
#include <memory>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/compare/KWRPreflightFSClone.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRScriptController.h"
#include "platform/ProcessIdentity.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

// Holds the queue the preflight fills; nothing else of a script is needed here.
class BenchScriptController : public KWRScriptController {
 public:
  void prepare(std::deque<KWRPreflight*>*) override {}
  void finish() override {}
  void runFinished() override {}
  void checkAvailableSize() override {}
  void preflightEnded() override {}
  KWRCopyObject* prepareCopyPhase() override { return nullptr; }
  void unmountMountedDrives() override {}
  bool isOptical() const override { return false; }
  bool scansWithAntivirus() const override { return false; }
  void setIgnoreError(int, bool) override {}
  bool getIgnoreError(int) const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  KWRCopySettings settings;
  settings.params =
      KWRFilterParams::initial(tdm::runningAsRoot(), tdm::effectiveUserID(), false, false);
  KWRCopySettings::setCurrent(&settings);
  KWRUtilStatistics statistics;
  BenchScriptController controller;
  KWRUtilFilterController filters(nullptr);
  controller.setFilterController(&filters);
  KWRRunContext context = controller.runContext();
  context.statistics = &statistics;

  auto start = std::chrono::steady_clock::now();
  int result;
  try {
    Ref source = Ref::adopt(new KWRLocalFSObjectInfo(argv[1]));
    Ref destination = Ref::adopt(new KWRLocalFSObjectInfo(argv[2]));
    KWRPreflightFSClone preflight(context, source.get(), destination.get());
    result = preflight.run();
    preflight.stopThreads();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    fprintf(stderr, "preflight failed: %d\n", e->getKWRErrorCode());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("preflight: result %d, %u files and %u folders examined, %zu actions, %.3f s\n", result,
         statistics.scannedFiles.load(), statistics.scannedDirectories.load(),
         controller.actionQueue().size(), seconds);
  KWRFSObjectInfoClearHardLinkCorrespondance();
  KWRCopySettings::setCurrent(nullptr);
  return 0;
}
