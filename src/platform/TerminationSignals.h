// Termination signals (SIGTERM, SIGINT, SIGHUP) received on a thread of their own, so that they
// are honoured however busy the run loop is: the first one asks the loop for an orderly end
// (onSignal runs on the loop, and the loop is stopped); if the process is still there
// graceSeconds later, it ends at once with status 1 and a log line.
#ifndef TIDEMARK_PLATFORM_TERMINATIONSIGNALS_H_
#define TIDEMARK_PLATFORM_TERMINATIONSIGNALS_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

namespace tdm {

class TerminationSignals {
 public:
  // Blocks the signals in the calling thread: construct it before any other thread starts, so
  // that every thread leaves them to this one.
  TerminationSignals(RunLoop& loop, std::vector<int> signals, double graceSeconds,
                     std::function<void(int)> onSignal);
  // The orderly end is done: the grace period no longer applies.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void run();

  RunLoop& loop_;
  double graceSeconds_;
  std::function<void(int)> onSignal_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TERMINATIONSIGNALS_H_
