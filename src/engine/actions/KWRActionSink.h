// What the comparisons and the copy phase need of the script controller: the run's action
// queue, a keeper for the actions made during the run, the actions that undo a stopped run's
// work, and the run's destination.
//
// Thread-safety: adoptAction() may be called from any thread; the rest from the thread that
// fills or runs the queue.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRACTIONSINK_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRACTIONSINK_H_

#include <vector>

class KWRActionQueue;
class KWRFSObjectInfo;
class KWRObjectAction;

class KWRActionSink {
 public:
  virtual ~KWRActionSink() = default;

  // The run's actions, filled by the comparisons and run by the copy object.
  virtual KWRActionQueue& actionQueue() = 0;
  // Keeps an action made during the run alive until the run ends: the queue and the channel
  // hold actions by pointer only.
  virtual void adoptAction(KWRObjectAction* action) = 0;
  // The copy phase has run and reported the action and refers to it no more: the sink may free
  // it (with the items it holds) unless its report is still held back. Keeping every finished
  // action until the run ends would make a run's memory grow with the whole tree.
  virtual void releaseAction(KWRObjectAction* action) { (void)action; }
  // Actions that undo what a stopped run started; run last pushed first.
  virtual std::vector<KWRObjectAction*>& finishingActions() = 0;
  // The resolved destination with a new reference (the caller releases it); null before it
  // is resolved.
  virtual KWRFSObjectInfo* copyDestination() = 0;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRACTIONSINK_H_
