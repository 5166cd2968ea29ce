// Base of the parts a user can pause, skip and stop while they run: the preflights and the copy
// objects.
//
// The pause, skip and stop state is not the handler's: it belongs to the run (KWRRunControl),
// shared by every phase, so that an event is never lost or doubled when one part hands over to
// the next. A handler asks it between items (pauseIfNeeded, isSkipped) and, where its threads
// wait on conditions of their own, is told when the run stops so that it can wake them.
//
// Thread-safety: runStopped() may come from any thread while the handler's workers run.
#ifndef TIDEMARK_ENGINE_RUN_KWRUSEREVENTHANDLER_H_
#define TIDEMARK_ENGINE_RUN_KWRUSEREVENTHANDLER_H_

class KWRRunControl;

class KWRUserEventHandler {
 public:
  // The run's control (must outlive the handler); null: a run that nobody pauses, skips or
  // stops.
  explicit KWRUserEventHandler(KWRRunControl* control);
  KWRUserEventHandler(const KWRUserEventHandler&) = delete;
  KWRUserEventHandler& operator=(const KWRUserEventHandler&) = delete;
  virtual ~KWRUserEventHandler() = default;

  // Told once the run is stopped, on the thread that stopped it: wakes whatever the handler's
  // threads wait for besides the run's control. Nothing by default.
  virtual void runStopped();

  KWRRunControl& runControl() const { return control_; }
  // False once the run is stopped (see KWRRunControl).
  bool pauseIfNeeded();
  bool isSkipped() const;
  void clearSkipped();

 private:
  KWRRunControl& control_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRUSEREVENTHANDLER_H_
