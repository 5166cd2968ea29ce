// A run loop: one per thread that needs one, dispatching timers, file-descriptor readiness,
// child-process exits and work posted from other threads, one event at a time, on that thread.
//
// Timers and sources are added and changed only on the loop's own thread (or before the loop
// first runs); perform() and stop() may be called from any thread. Callbacks never run
// concurrently. An exception escaping a callback ends the current run()/runOnce() call and is
// rethrown from it; the loop stays usable and can be run again.
#ifndef TIDEMARK_PLATFORM_RUNLOOP_H_
#define TIDEMARK_PLATFORM_RUNLOOP_H_

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/EventSource.h"
#include "platform/Timer.h"
#include "support/Value.h"

typedef struct sd_event sd_event;

namespace tdm {

class RunLoop {
 public:
  // The calling thread's loop, created on first use and destroyed when the thread ends. On the
  // process's main thread this is main().
  static RunLoop& current();
  // The main thread's loop; may be obtained from any thread (to post work to it). Never
  // destroyed.
  static RunLoop& main();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // True when called on the thread this loop belongs to.
  bool isCurrent() const;

  // Dispatches events until stop(). A stop() that arrives while the loop is not running makes
  // the next run() return at once. Must not be called from inside one of this loop's callbacks.
  void run();
  // Waits at most timeoutSeconds for one event and dispatches it; true when one was dispatched.
  bool runOnce(double timeoutSeconds);
  // Ends run(); any thread.
  void stop();

  // Runs work on the loop's thread. From any thread. With waitUntilDone the caller blocks until
  // the work has run (and receives its exception); on the loop's own thread it runs at once.
  // Waiting on a loop that is not running blocks until it runs.
  void perform(std::function<void()> work, bool waitUntilDone = false);

  // A timer that first fires delaySeconds from now (steady clock) and then, when interval > 0,
  // every interval seconds. The loop keeps the timer until it is invalidated (one-shot timers
  // invalidate themselves when they fire); the returned handle may be dropped.
  std::shared_ptr<Timer> addTimer(double delaySeconds, double interval, Timer::Callback callback);
  // A timer that first fires at a wall-clock date (Timer::kNever: never, until its fire date is
  // set), then every interval seconds when interval > 0.
  std::shared_ptr<Timer> addTimer(Date fireDate, double interval, Timer::Callback callback);
  // A timer that never fires: keeps a loop's owner busy without doing anything.
  std::shared_ptr<Timer> addKeepAliveTimer();

  // Calls callback(revents) while fd is ready for events (EPOLLIN, EPOLLOUT, ...). The source
  // lives as long as the returned handle.
  std::unique_ptr<EventSource> addFd(int fd, uint32_t events,
                                     std::function<void(uint32_t revents)> callback);
  // Calls callback once when the child process pid exits; the child is reaped. SIGCHLD is
  // blocked in the calling thread (children started later by this thread must unblock it
  // before exec). The source lives as long as the returned handle.
  std::unique_ptr<EventSource> addChild(pid_t pid,
                                        std::function<void(const siginfo_t& info)> callback);

  // A descriptor that becomes readable when the loop has something to dispatch, for embedding
  // the loop in another event loop (a toolkit's): when it is readable, call runOnce(0) until it
  // answers false.
  int pollDescriptor() const;

  // The underlying event loop, for libraries that attach to it (sd-bus).
  sd_event* event() const { return event_; }
  // Runs a callback of such a library on the loop's behalf: an exception is kept and rethrown
  // from run()/runOnce() instead of unwinding through the library.
  void invoke(const std::function<void()>& callback);

 private:
  friend class Timer;
  friend class EventSource;
  struct Work {
    std::function<void()> function;
    std::shared_ptr<std::promise<void>> done;
  };

  explicit RunLoop(pid_t ownerThread);
  static int onWake(sd_event_source*, int fd, uint32_t revents, void* userdata);
  void drainWork();
  void rethrowPending();
  void wake();

  sd_event* event_ = nullptr;
  pid_t ownerThread_;
  int wakeFd_ = -1;
  sd_event_source* wakeSource_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  std::exception_ptr pending_;

  std::mutex workMutex_;
  std::deque<Work> work_;

  // Timers the loop keeps alive, and sources still attached.
  std::unordered_map<Timer*, std::shared_ptr<Timer>> timers_;
  std::set<EventSource*> sources_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_RUNLOOP_H_
