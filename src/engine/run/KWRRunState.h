// The run-wide pause, skip and stop state that the main controller owns and commands, and that
// every phase and worker of the run asks (KWRRunControl). A mutex and one condition variable:
// pausing holds every worker at its next pauseIfNeeded, resuming or stopping wakes them all, and
// a stop wins over a pause atomically, so a worker woken by a stop never starts another item.
//
// Thread-safety: every operation may be called from any thread.
#ifndef TIDEMARK_ENGINE_RUN_KWRRUNSTATE_H_
#define TIDEMARK_ENGINE_RUN_KWRRUNSTATE_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/run/KWRRunControl.h"

class KWRUtilStatistics;

class KWRRunState : public KWRRunControl {
 public:
  // While workers wait paused, the statistics (null: none; must outlive the state) count the
  // time as time of unknown length, so that the estimate of the time left does not include it.
  explicit KWRRunState(KWRUtilStatistics* statistics = nullptr);
  KWRRunState(const KWRRunState&) = delete;
  KWRRunState& operator=(const KWRRunState&) = delete;

  bool isStopped() const override;
  bool isSkipped() const override;
  void clearSkipped() override;
  bool pauseIfNeeded() override;

  bool isPaused() const;
  // Each returns whether it changed the state. A stopped run is not paused again.
  bool pause();
  bool resume();
  // Resumes (a paused worker wakes to see the skip), then marks the current item skipped.
  void skip();
  // Ends the pause too: waiting workers wake and return false.
  bool stop();

  // The threads waiting paused now, and a wait (up to `seconds`) until at least `count` of them
  // do: for whoever must know that the run stands still before looking at what it left.
  int waitingWorkers() const;
  bool waitForWaitingWorkers(int count, double seconds) const;

 private:
  KWRUtilStatistics* const statistics_;
  mutable std::mutex mutex_;
  // Signalled on every change of the flags and of the number of waiting workers.
  mutable std::condition_variable changed_;
  // Written under mutex_; read without it by the workers' quick checks.
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> skipped_{false};
  int waiting_ = 0;                  // guarded by mutex_
  bool startedUnknownTime_ = false;  // guarded by mutex_
};

#endif  // TIDEMARK_ENGINE_RUN_KWRRUNSTATE_H_
