/*
 * Pause, resume, skip and stop change the flags under mutex_ and notify changed_. pauseIfNeeded
 * holds workers on changed_ until a resume or a stop, and counts them in waiting_ so that
 * waitForWaitingWorkers can tell when the run stands still.
 */
#include "engine/run/KWRRunState.h"

#include <chrono>

#include "engine/reporting/KWRUtilStatistics.h"

KWRRunState::KWRRunState(KWRUtilStatistics* statistics) : statistics_(statistics) {}

bool KWRRunState::isStopped() const {
  return stopped_.load(std::memory_order_acquire);
}

bool KWRRunState::isSkipped() const {
  return skipped_.load(std::memory_order_acquire);
}

void KWRRunState::clearSkipped() {
  skipped_.store(false, std::memory_order_release);
}

bool KWRRunState::isPaused() const {
  return paused_.load(std::memory_order_acquire);
}

bool KWRRunState::pauseIfNeeded() {
  // Between two items of a run nobody paused, no lock is taken.
  if (!paused_.load(std::memory_order_acquire)) return !isStopped();
  std::unique_lock<std::mutex> lock(mutex_);
  if (paused_ && !stopped_) {
    // The first waiter starts an unknown-length phase unless one is already running; in that case
    // startedUnknownTime_ stays false and the phase is not ended here either.
    if (waiting_++ == 0 && statistics_ != nullptr && !statistics_->isIndeterminatePhase()) {
      statistics_->startIndeterminatePhase();
      startedUnknownTime_ = true;
    }
    // waiting_ just grew, which a waitForWaitingWorkers caller may be waiting for.
    changed_.notify_all();
    changed_.wait(lock, [this] { return !paused_ || stopped_; });
    // Only the last waiter to leave ends the phase, and only if this state started it.
    if (--waiting_ == 0 && startedUnknownTime_) {
      statistics_->stopIndeterminatePhase();
      startedUnknownTime_ = false;
    }
    changed_.notify_all();
  }
  return !stopped_;
}

// Refused once stopped: a stopped run never pauses again.
bool KWRRunState::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_ || stopped_) return false;
  paused_ = true;
  changed_.notify_all();
  return true;
}

bool KWRRunState::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!paused_) return false;
  paused_ = false;
  changed_.notify_all();
  return true;
}

// Not refused when stopped or unpaused: the skip flag is set either way.
void KWRRunState::skip() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = false;
  skipped_ = true;
  changed_.notify_all();
}

bool KWRRunState::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  // In one step: a worker woken here sees the stop, never a bare resume.
  stopped_ = true;
  paused_ = false;
  changed_.notify_all();
  return true;
}

int KWRRunState::waitingWorkers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

// False on timeout: with count 2 and one worker waiting, it returns false after `seconds`.
bool KWRRunState::waitForWaitingWorkers(int count, double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return waiting_ >= count; });
}
