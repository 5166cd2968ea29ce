// What a client of the engine's channel reads from one progress dictionary, and an estimate of
// the rate and the time remaining from the dictionaries read so far. Shared by every program that
// follows a run (the command line and the desktop agent), so that they count alike.
//
// Items are the actions of the run (done and failed against to do); bytes are those copied
// against those to copy, the item being copied included.
#ifndef TIDEMARK_SUPPORT_RUNPROGRESS_H_
#define TIDEMARK_SUPPORT_RUNPROGRESS_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "support/Value.h"

namespace tdm {

struct RunProgress {
  int state = 1;  // 0 stopped, 1 running, 2 error, 3 finished
  bool comparing = false;
  int64_t scanned = 0;
  int64_t itemsDone = 0;
  int64_t itemsTotal = 0;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;
  double fraction = 0;
  // The engine's displayed message, or the name of the item being worked on (escaped: a name
  // may hold anything but "/").
  std::string message;
  // The engine's own displayed message, when it shows one instead of the current action.
  std::optional<std::string> displayedMessage;

  static RunProgress fromDictionary(const Dictionary& progress);
};

// "0 B", "512 B", "1.50 KB", "12.3 MB", "700 TB" (powers of 1024).
std::string formatBytes(int64_t bytes);
// "0:07", "12:30", "1:02:03".
std::string formatDuration(double seconds);

// The rate and the time remaining over the last ten seconds of samples. The time remaining
// follows the run's fraction done, so that items and bytes both weigh in. The comparison and the
// copy are measured apart: the rate of one says nothing of the other.
class RunProgressEstimator {
 public:
  // A progress read `now` seconds after some fixed origin.
  void add(double now, const RunProgress& progress);
  // Bytes per second and seconds remaining; nullopt until there is enough to tell.
  std::optional<double> rate() const;
  std::optional<double> remaining() const;

 private:
  struct Sample {
    double time;
    int64_t bytes;
    double fraction;
  };
  std::deque<Sample> samples_;
  std::optional<bool> lastComparing_;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_RUNPROGRESS_H_
