/*
 * Watches for termination signals on a thread of its own. The constructor blocks the signals and
 * opens a blocking signalfd and an eventfd, and run polls both. The first signal queues onSignal
 * on the loop, stops the loop and then waits up to graceSeconds for the destructor to set done_;
 * if done_ is still false by then, the process exits with status 1. The destructor sets done_,
 * wakes the thread through the eventfd and joins it.
 */
#include "platform/TerminationSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>

#include "support/Log.h"

namespace tdm {

TerminationSignals::TerminationSignals(RunLoop& loop, std::vector<int> signals, double graceSeconds,
                                       std::function<void(int)> onSignal)
    : loop_(loop), graceSeconds_(graceSeconds), onSignal_(std::move(onSignal)) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals)
    sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  // No thread is started in this case; the destructor then closes whichever descriptor did open.
  if (signalFd_ < 0 || stopFd_ < 0) {
    log::log("Cannot watch for termination signals");
    return;
  }
  thread_ = std::thread([this] { run(); });
}

TerminationSignals::~TerminationSignals() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  if (stopFd_ >= 0) {
    uint64_t one = 1;
    // The eventfd wakes a thread that is still in poll; a thread already waiting on ended_ is
    // woken by done_ and notify_all.
    if (write(stopFd_, &one, sizeof one) < 0) {
      // The thread is woken by done_ once it waits on the condition instead.
    }
  }
  if (thread_.joinable()) thread_.join();
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
}

void TerminationSignals::run() {
  struct pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    // A failed poll, such as one interrupted by EINTR, is retried.
    if (poll(fds, 2, -1) < 0) continue;
    // The stop request is checked first, so a signal that arrives during destruction is not acted
    // on.
    if (fds[1].revents != 0) return;
    struct signalfd_siginfo info;
    if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    int signal = static_cast<int>(info.ssi_signo);
    log::log("Ending on signal {}", signal);
    // onSignal runs on the loop's thread, not on this one.
    loop_.perform([this, signal] { onSignal_(signal); });
    loop_.stop();
    std::unique_lock<std::mutex> lock(mutex_);
    // If done_ is already true, the wait returns at once.
    if (!ended_.wait_for(lock, std::chrono::duration<double>(graceSeconds_),
                         [this] { return done_; })) {
      log::log("Not ended {} seconds after signal {}: ending at once", graceSeconds_, signal);
      _exit(1);
    }
    // Only the first signal is handled; this thread then ends.
    return;
  }
}

}  // namespace tdm
