// Turns the engine's progress dictionaries into what `tidemark run` prints while it waits: on a
// terminal one line redrawn in place (a bar, items and bytes done, the rate and the time
// remaining); elsewhere a plain line at most every plainInterval seconds, and whenever the
// phase or the state changes.
//
// What a progress dictionary says, and the rate and time remaining, come from RunProgress, which
// the desktop agent reads too.
#ifndef TIDEMARK_CLI_RUNPROGRESSDISPLAY_H_
#define TIDEMARK_CLI_RUNPROGRESSDISPLAY_H_

#include <cstdint>
#include <optional>
#include <string>

#include "support/RunProgress.h"
#include "support/Value.h"

namespace tdm {

class RunProgressDisplay {
 public:
  using Snapshot = RunProgress;

  RunProgressDisplay(bool terminal, int width = 80, double plainInterval = 5);

  static Snapshot snapshotOf(const Dictionary& progress) {
    return RunProgress::fromDictionary(progress);
  }
  static std::string formatBytes(int64_t bytes) { return tdm::formatBytes(bytes); }
  static std::string formatDuration(double seconds) { return tdm::formatDuration(seconds); }

  // The text to print for a progress read `now` seconds after the display started: on a
  // terminal the line to draw after a carriage return (padded to clear the previous one);
  // otherwise a line ending in a newline, or nothing when it is not time for one yet.
  std::string update(const Dictionary& progress, double now);
  // The line for a snapshot with the given rate (bytes per second) and time remaining.
  std::string line(const Snapshot& snapshot, std::optional<double> rate,
                   std::optional<double> remaining) const;

  // Bytes per second and seconds remaining from the samples so far.
  std::optional<double> rate() const { return estimator_.rate(); }
  std::optional<double> remaining() const { return estimator_.remaining(); }

 private:
  bool terminal_;
  int width_;
  double plainInterval_;
  RunProgressEstimator estimator_;
  std::optional<double> lastPlainLine_;
  std::optional<bool> lastComparing_;
  int lastState_ = 1;
  size_t lastLength_ = 0;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_RUNPROGRESSDISPLAY_H_
