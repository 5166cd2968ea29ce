// A one-shot timer at a date on the system's wall clock, on a run loop.
//
// It is a CLOCK_REALTIME timerfd armed at an absolute date with TFD_TIMER_CANCEL_ON_SET: a timer
// at 09:00 fires at 09:00 whatever the clock did in between (set forward past 09:00, it fires at
// once; set back, it waits), and the owner hears that the clock was set, so that it can look
// again at whatever it computed from the old time. A date in the past fires at once.
//
// The callbacks run on the loop's thread, never inside the timer's own dispatch: the owner may
// destroy the timer from them. Used only on its loop's thread.
#ifndef TIDEMARK_PLATFORM_WALLCLOCKTIMER_H_
#define TIDEMARK_PLATFORM_WALLCLOCKTIMER_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/EventSource.h"
#include "support/Value.h"

namespace tdm {

class RunLoop;

class WallClockTimer {
 public:
  using Callback = std::function<void()>;

  // Null, with a reason, when the kernel gives no timer. clockWasSet may be empty.
  static std::unique_ptr<WallClockTimer> create(RunLoop& loop, Date fireDate, Callback fired,
                                                Callback clockWasSet, std::string* error);
  ~WallClockTimer();
  WallClockTimer(const WallClockTimer&) = delete;
  WallClockTimer& operator=(const WallClockTimer&) = delete;

  Date fireDate() const { return fireDate_; }
  // Moves the firing to another date (also one that has passed, which fires at once). Ignored
  // once the timer has fired.
  void setFireDate(Date date);
  bool hasFired() const { return fired_; }

 private:
  WallClockTimer(RunLoop& loop, int fd, Callback fired, Callback clockWasSet);
  bool arm(Date date, std::string* error);
  void onReadable();

  RunLoop& loop_;
  int fd_;
  Date fireDate_;
  bool fired_ = false;
  Callback firedCallback_;
  Callback clockWasSetCallback_;
  std::unique_ptr<EventSource> source_;
  // Outlives the timer in the callbacks it posted: they run only while it is alive.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_WALLCLOCKTIMER_H_
