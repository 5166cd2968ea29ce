/*
 * Turns signals into run-loop events: the signals are blocked in the calling thread and read from
 * a non-blocking signalfd that the loop watches, and its callback reports each pending one.
 */
#include "platform/SignalWatcher.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "support/Log.h"

namespace tdm {

SignalWatcher::SignalWatcher(RunLoop& loop, const std::vector<int>& signals,
                             std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals)
    sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    log::log("Cannot watch for termination signals: signalfd failed");
    return;
  }
  source_ = loop.addFd(fd_, EPOLLIN, [this](uint32_t) {
    struct signalfd_siginfo info;
    // Drains every queued signal on one wakeup; the non-blocking read ends the loop once none is
    // left.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      onSignal_(static_cast<int>(info.ssi_signo));
    }
  });
}

SignalWatcher::~SignalWatcher() {
  // The loop stops watching before the descriptor is closed.
  source_.reset();
  if (fd_ >= 0) close(fd_);
}

}  // namespace tdm
