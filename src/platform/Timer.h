// A timer of a run loop (see RunLoop::addTimer). A timer has a fire date and an interval: a
// repeating timer (interval > 0) that falls behind fires once and then keeps to its schedule
// (fire date + n * interval), skipping the times it missed.
//
// Used only on its loop's thread.
#ifndef TIDEMARK_PLATFORM_TIMER_H_
#define TIDEMARK_PLATFORM_TIMER_H_

#include <time.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "support/Value.h"

typedef struct sd_event_source sd_event_source;

namespace tdm {

class RunLoop;

class Timer {
 public:
  using Callback = std::function<void(Timer& timer)>;
  // A fire date that never comes.
  static constexpr Date kNever{std::numeric_limits<double>::infinity()};

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // Removes the timer from its loop; it never fires again. Safe to call more than once and from
  // the timer's own callback.
  void invalidate();
  bool isValid() const { return loop_ != nullptr; }

  // The next date the timer fires (kNever when it will not).
  Date fireDate() const;
  // Moves the next firing to a wall-clock date (kNever: hold it); ignored once invalid.
  void setFireDate(Date date);
  // Moves the next firing to delaySeconds from now on the steady clock; ignored once invalid.
  void setFireDelay(double delaySeconds);
  double interval() const { return interval_; }

 private:
  friend class RunLoop;
  Timer(RunLoop* loop, double interval, Callback callback);
  static int onTime(sd_event_source*, uint64_t usec, void* userdata);
  // Schedules the next firing at usec on clock (UINT64_MAX: never).
  void arm(clockid_t clock, uint64_t usec);
  // Called by a loop that is being destroyed.
  void detach();

  RunLoop* loop_;
  sd_event_source* source_ = nullptr;
  clockid_t clock_ = CLOCK_MONOTONIC;
  uint64_t due_ = std::numeric_limits<uint64_t>::max();
  double interval_;
  Callback callback_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TIMER_H_
