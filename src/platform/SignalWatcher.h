// Receiving termination signals (SIGTERM, SIGINT, SIGHUP) as events of a run loop, so that a
// long-running program can end in an orderly way.
#ifndef TIDEMARK_PLATFORM_SIGNALWATCHER_H_
#define TIDEMARK_PLATFORM_SIGNALWATCHER_H_

#include <functional>
#include <memory>
#include <vector>

#include "platform/EventSource.h"
#include "platform/RunLoop.h"

namespace tdm {

class SignalWatcher {
 public:
  // Blocks the signals in the calling thread (call it before other threads start, so that
  // they inherit the mask) and calls onSignal(number) on loop for each one received.
  SignalWatcher(RunLoop& loop, const std::vector<int>& signals, std::function<void(int)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  bool isWatching() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::unique_ptr<EventSource> source_;
  std::function<void(int)> onSignal_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_SIGNALWATCHER_H_
