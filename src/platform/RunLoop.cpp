#include "platform/RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/Log.h"

namespace tdm {

namespace {

[[noreturn]] void fail(const char* what, int r) {
  throw std::runtime_error(std::string("run loop: ") + what + ": " + strerror(-r));
}

}  // namespace

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop(getpid());  // never destroyed: other threads may post to it
  return *loop;
}

RunLoop& RunLoop::current() {
  if (gettid() == getpid()) return main();
  thread_local std::unique_ptr<RunLoop> loop;
  if (!loop) loop.reset(new RunLoop(gettid()));
  return *loop;
}

RunLoop::RunLoop(pid_t ownerThread) : ownerThread_(ownerThread) {
  int r = sd_event_new(&event_);
  if (r < 0) fail("sd_event_new", r);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) fail("eventfd", -errno);
  r = sd_event_add_io(event_, &wakeSource_, wakeFd_, EPOLLIN, &RunLoop::onWake, this);
  if (r < 0) fail("sd_event_add_io", r);
}

RunLoop::~RunLoop() {
  // Timers may outlive the loop in their owners' hands: detach them so they become invalid.
  auto timers = std::move(timers_);
  for (auto& [raw, timer] : timers)
    timer->detach();
  for (EventSource* source : std::set<EventSource*>(sources_))
    source->detach();
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    for (Work& w : work_) {
      if (w.done) {
        w.done->set_exception(
            std::make_exception_ptr(std::runtime_error("run loop destroyed before the work ran")));
      }
    }
    work_.clear();
  }
  sd_event_source_disable_unref(wakeSource_);
  close(wakeFd_);
  sd_event_unref(event_);
}

bool RunLoop::isCurrent() const {
  return gettid() == ownerThread_;
}

void RunLoop::run() {
  for (;;) {
    if (stopRequested_.exchange(false)) return;
    int r = sd_event_run(event_, std::numeric_limits<uint64_t>::max());
    rethrowPending();
    if (r < 0) fail("sd_event_run", r);
  }
}

int RunLoop::pollDescriptor() const {
  return sd_event_get_fd(event_);
}

bool RunLoop::runOnce(double timeoutSeconds) {
  uint64_t usec = timeoutSeconds > 0 ? static_cast<uint64_t>(timeoutSeconds * 1e6) : 0;
  int r = sd_event_run(event_, usec);
  rethrowPending();
  if (r < 0) fail("sd_event_run", r);
  return r > 0;
}

void RunLoop::stop() {
  // The flag and the wake-up under the work lock, which the destructor takes before it closes
  // the wake-up descriptor: a loop that sees the flag early and whose thread ends at once must
  // not be destroyed before the wake-up is written (to a descriptor that another file may reuse).
  std::lock_guard<std::mutex> lock(workMutex_);
  stopRequested_ = true;
  wake();
}

void RunLoop::perform(std::function<void()> work, bool waitUntilDone) {
  if (waitUntilDone && isCurrent()) {
    work();
    return;
  }
  std::shared_ptr<std::promise<void>> done;
  std::future<void> finished;
  if (waitUntilDone) {
    done = std::make_shared<std::promise<void>>();
    finished = done->get_future();
  }
  {
    // Woken under the lock for the reason given in stop().
    std::lock_guard<std::mutex> lock(workMutex_);
    work_.push_back(Work{std::move(work), done});
    wake();
  }
  if (waitUntilDone) finished.get();
}

void RunLoop::wake() {
  uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the loop wakes anyway.
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int RunLoop::onWake(sd_event_source*, int fd, uint32_t, void* userdata) {
  uint64_t count;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  static_cast<RunLoop*>(userdata)->drainWork();
  return 0;
}

void RunLoop::drainWork() {
  std::deque<Work> batch;
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    batch.swap(work_);
  }
  for (Work& w : batch) {
    if (!w.done) {
      invoke(w.function);
      continue;
    }
    try {
      w.function();
      w.done->set_value();
    } catch (...) {
      w.done->set_exception(std::current_exception());
    }
  }
}

void RunLoop::invoke(const std::function<void()>& callback) {
  try {
    callback();
  } catch (...) {
    if (!pending_) pending_ = std::current_exception();
  }
}

void RunLoop::rethrowPending() {
  if (!pending_) return;
  std::exception_ptr e = pending_;
  pending_ = nullptr;
  std::rethrow_exception(e);
}

std::shared_ptr<Timer> RunLoop::addTimer(double delaySeconds, double interval,
                                         Timer::Callback callback) {
  std::shared_ptr<Timer> timer(new Timer(this, interval, std::move(callback)));
  timers_[timer.get()] = timer;
  timer->setFireDelay(delaySeconds);
  return timer;
}

std::shared_ptr<Timer> RunLoop::addTimer(Date fireDate, double interval, Timer::Callback callback) {
  std::shared_ptr<Timer> timer(new Timer(this, interval, std::move(callback)));
  timers_[timer.get()] = timer;
  timer->setFireDate(fireDate);
  return timer;
}

std::shared_ptr<Timer> RunLoop::addKeepAliveTimer() {
  return addTimer(Timer::kNever, 0, [](Timer&) {});
}

std::unique_ptr<EventSource> RunLoop::addFd(int fd, uint32_t events,
                                            std::function<void(uint32_t revents)> callback) {
  std::unique_ptr<EventSource> source(new EventSource(this));
  source->ioCallback_ = std::move(callback);
  int r = sd_event_add_io(event_, &source->source_, fd, events, &EventSource::onIo, source.get());
  if (r < 0) fail("sd_event_add_io", r);
  sources_.insert(source.get());
  return source;
}

std::unique_ptr<EventSource> RunLoop::addChild(
    pid_t pid, std::function<void(const siginfo_t& info)> callback) {
  // The event loop insists that SIGCHLD is blocked, so that it alone reaps its children.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, nullptr);
  std::unique_ptr<EventSource> source(new EventSource(this));
  source->childCallback_ = std::move(callback);
  int r = sd_event_add_child(event_, &source->source_, pid, WEXITED, &EventSource::onChild,
                             source.get());
  if (r < 0) fail("sd_event_add_child", r);
  sources_.insert(source.get());
  return source;
}

}  // namespace tdm
