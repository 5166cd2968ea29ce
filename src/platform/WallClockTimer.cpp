#include "platform/WallClockTimer.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/RunLoop.h"

namespace tdm {

namespace {

struct timespec toTimespec(Date date) {
  double unix = date.toUnix();
  struct timespec ts {};
  // A zero value would disarm the timer: a date at or before the epoch fires at once instead.
  if (!(unix > 0)) {
    ts.tv_nsec = 1;
    return ts;
  }
  // Far enough for any schedule, and short of what time_t can hold.
  if (unix > 1e11) unix = 1e11;
  double whole = std::floor(unix);
  ts.tv_sec = static_cast<time_t>(whole);
  ts.tv_nsec = static_cast<long>((unix - whole) * 1e9);
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) ts.tv_nsec = 1;
  return ts;
}

}  // namespace

std::unique_ptr<WallClockTimer> WallClockTimer::create(RunLoop& loop, Date fireDate, Callback fired,
                                                       Callback clockWasSet, std::string* error) {
  int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = std::string("timerfd_create: ") + strerror(errno);
    return nullptr;
  }
  std::unique_ptr<WallClockTimer> timer(
      new WallClockTimer(loop, fd, std::move(fired), std::move(clockWasSet)));
  if (!timer->arm(fireDate, error)) return nullptr;
  timer->source_ = loop.addFd(fd, EPOLLIN, [t = timer.get()](uint32_t) { t->onReadable(); });
  return timer;
}

WallClockTimer::WallClockTimer(RunLoop& loop, int fd, Callback fired, Callback clockWasSet)
    : loop_(loop),
      fd_(fd),
      firedCallback_(std::move(fired)),
      clockWasSetCallback_(std::move(clockWasSet)) {}

WallClockTimer::~WallClockTimer() {
  source_.reset();
  close(fd_);
}

bool WallClockTimer::arm(Date date, std::string* error) {
  fireDate_ = date;
  struct itimerspec expiry {};
  expiry.it_value = toTimespec(date);
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) != 0) {
    if (error != nullptr) *error = std::string("timerfd_settime: ") + strerror(errno);
    return false;
  }
  return true;
}

void WallClockTimer::setFireDate(Date date) {
  if (fired_) return;
  arm(date, nullptr);
}

void WallClockTimer::onReadable() {
  uint64_t expirations = 0;
  ssize_t n = read(fd_, &expirations, sizeof expirations);
  std::weak_ptr<bool> alive = alive_;
  if (n < 0 && errno == ECANCELED) {
    // The clock was set. An expiry that came with the change is lost with the cancellation:
    // arming again at the same date fires at once when the date has now passed.
    arm(fireDate_, nullptr);
    if (clockWasSetCallback_) {
      loop_.perform([alive, callback = clockWasSetCallback_] {
        if (alive.lock()) callback();
      });
    }
    return;
  }
  if (n != sizeof expirations || expirations == 0 || fired_) return;
  fired_ = true;
  source_->setEnabled(false);
  loop_.perform([alive, callback = firedCallback_] {
    if (alive.lock()) callback();
  });
}

}  // namespace tdm
