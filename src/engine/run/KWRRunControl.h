// What every phase and worker of a run asks between two items: whether the user stopped the run
// or skipped the item at hand, and where to wait while the run is paused. One run-wide state
// answers for every phase (preparation, comparisons, the questions between them, the copy, the
// deletions that follow it), so that a pause or a stop reaches whatever runs when it arrives and
// whatever runs next, not only the part that happened to be current when it was pressed.
//
// Thread-safety: every operation may be called from any thread.
#ifndef TIDEMARK_ENGINE_RUN_KWRRUNCONTROL_H_
#define TIDEMARK_ENGINE_RUN_KWRRUNCONTROL_H_

class KWRRunControl {
 public:
  virtual ~KWRRunControl() = default;

  // True once the run is stopped; a stop is final.
  virtual bool isStopped() const = 0;
  // True when the user skipped the item being worked on.
  virtual bool isSkipped() const = 0;
  // The worker moved on to its next item: a skip concerns one item only.
  virtual void clearSkipped() = 0;
  // Blocks while the run is paused (a pending stop confirmation holds it paused as well) and
  // returns at once when it is, or becomes, stopped. Returns false when the run is stopped: the
  // caller must not start its next item. Workers call it before each item that changes
  // anything; a file copy calls it between chunks.
  virtual bool pauseIfNeeded() = 0;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRRUNCONTROL_H_
