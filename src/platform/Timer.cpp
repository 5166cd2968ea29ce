#include "platform/Timer.h"

#include <systemd/sd-event.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/RunLoop.h"

namespace tdm {

namespace {

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
// Timers are meant to fire when asked; the event loop's default slack is a quarter second.
constexpr uint64_t kAccuracyUsec = 1;

uint64_t nowUsec(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t toUsec(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  if (seconds >= 1.8e13) return kForever;
  return static_cast<uint64_t>(seconds * 1e6);
}

}  // namespace

Timer::Timer(RunLoop* loop, double interval, Callback callback)
    : loop_(loop), interval_(interval > 0 ? interval : 0), callback_(std::move(callback)) {}

Timer::~Timer() {
  sd_event_source_disable_unref(source_);
}

void Timer::detach() {
  source_ = sd_event_source_disable_unref(source_);
  loop_ = nullptr;
}

void Timer::invalidate() {
  if (loop_ == nullptr) return;
  RunLoop* loop = loop_;
  source_ = sd_event_source_disable_unref(source_);
  loop_ = nullptr;
  // Last: this may drop the final reference to this timer when nobody else holds one; the
  // caller (our own callback at worst) holds a reference while it runs.
  loop->timers_.erase(this);
}

Date Timer::fireDate() const {
  if (loop_ == nullptr || due_ == kForever) return kNever;
  if (clock_ == CLOCK_REALTIME) return Date::fromUnix(static_cast<double>(due_) / 1e6);
  double remaining = (static_cast<double>(due_) - static_cast<double>(nowUsec(clock_))) / 1e6;
  return Date{Date::now().seconds + remaining};
}

void Timer::setFireDate(Date date) {
  if (loop_ == nullptr) return;
  if (std::isinf(date.seconds) || std::isnan(date.seconds)) {
    arm(CLOCK_REALTIME, kForever);
    return;
  }
  arm(CLOCK_REALTIME, toUsec(date.toUnix()));
}

void Timer::setFireDelay(double delaySeconds) {
  if (loop_ == nullptr) return;
  uint64_t delay = toUsec(delaySeconds);
  uint64_t now = nowUsec(CLOCK_MONOTONIC);
  arm(CLOCK_MONOTONIC, delay == kForever || now > kForever - delay ? kForever : now + delay);
}

void Timer::arm(clockid_t clock, uint64_t usec) {
  due_ = usec;
  if (source_ != nullptr && clock != clock_) source_ = sd_event_source_disable_unref(source_);
  clock_ = clock;
  if (usec == kForever) {
    if (source_ != nullptr) sd_event_source_set_enabled(source_, SD_EVENT_OFF);
    return;
  }
  int r;
  if (source_ == nullptr) {
    r = sd_event_add_time(loop_->event(), &source_, clock, usec, kAccuracyUsec, &Timer::onTime,
                          this);
  } else {
    r = sd_event_source_set_time(source_, usec);
    if (r >= 0) r = sd_event_source_set_enabled(source_, SD_EVENT_ON);
  }
  if (r < 0) throw std::runtime_error(std::string("timer: ") + strerror(-r));
}

int Timer::onTime(sd_event_source*, uint64_t, void* userdata) {
  Timer* timer = static_cast<Timer*>(userdata);
  RunLoop* loop = timer->loop_;
  // Keep the timer alive through its callback even if the callback invalidates it.
  std::shared_ptr<Timer> self = loop->timers_.at(timer);
  if (timer->interval_ > 0) {
    // Keep to the schedule: the next time after now on the grid fire date + n * interval.
    uint64_t step = std::max<uint64_t>(toUsec(timer->interval_), 1);
    uint64_t now = nowUsec(timer->clock_);
    uint64_t next = timer->due_ + step;
    if (next <= now) next += ((now - next) / step + 1) * step;
    timer->arm(timer->clock_, next);
  } else {
    timer->invalidate();
  }
  loop->invoke([&] { self->callback_(*self); });
  return 0;
}

}  // namespace tdm
