// What the script controller gives the parts of a run it makes, the comparisons and the copy
// object: the run's control, where their actions go, and the run's channel, filters,
// statistics and discs. A part learns everything it depends on from this value; nothing is
// looked up elsewhere.
//
// Each pointer must outlive the part. A null one (a part used on its own, in tests) stands for
// something the run does not have: no channel publishes nothing, no control is a run that
// nobody pauses, skips or stops, no filters keep every item.
#ifndef TIDEMARK_ENGINE_RUN_KWRRUNCONTEXT_H_
#define TIDEMARK_ENGINE_RUN_KWRRUNCONTEXT_H_

#include <functional>
#include <memory>

class KWRActionSink;
class KWRReadOnlyDatabaseManager;
class KWRRunControl;
class KWRScript;
class KWRUtilFilterController;
class KWRUtilMessenging;
class KWRUtilStatistics;

struct KWRRunContext {
  // The run's pause, skip and stop.
  KWRRunControl* control = nullptr;
  // The queue and keeper of the run's actions; a comparison without one raises 100 when it
  // has an action to push.
  KWRActionSink* actions = nullptr;
  // Publishes planned and finished actions, the current action and the buttons.
  KWRUtilMessenging* channel = nullptr;
  // Decides which items take part.
  KWRUtilFilterController* filters = nullptr;
  // Counts what the comparisons scanned and the copy's phases.
  KWRUtilStatistics* statistics = nullptr;
  // Asks for a disc the copy needs.
  KWRReadOnlyDatabaseManager* discs = nullptr;
  // Stops the whole run (a comparison told to stop); may be empty.
  std::function<void()> stopRun;
  // The script being run; null for parts without one.
  std::shared_ptr<KWRScript> script;
  // The comparisons follow symbolic links below the roots.
  bool followLinks = false;
  // Each source folder is compared with a folder of its own name inside the destination
  // rather than with the destination itself.
  bool sourceIntoSubfolder = false;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRRUNCONTEXT_H_
