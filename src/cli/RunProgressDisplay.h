// Turns the engine's progress dictionaries into what `tidemark run` prints while it waits: on a
// terminal one line redrawn in place (a bar, items and bytes done, the rate and the time
// remaining); elsewhere a plain line at most every plainInterval seconds, and whenever the
// phase or the state changes.
//
// Items are the actions of the run (done and failed against to do); bytes are those copied
// against those to copy. The rate is measured over the last ten seconds of samples; the time
// remaining follows the run's fraction done over the same samples, so that items and bytes both
// weigh in.
#ifndef TIDEMARK_CLI_RUNPROGRESSDISPLAY_H_
#define TIDEMARK_CLI_RUNPROGRESSDISPLAY_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "support/Value.h"

namespace tdm {

class RunProgressDisplay {
 public:
  // What one progress dictionary says.
  struct Snapshot {
    int state = 1;  // 0 stopped, 1 running, 2 error, 3 finished
    bool comparing = false;
    int64_t scanned = 0;
    int64_t itemsDone = 0;
    int64_t itemsTotal = 0;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    double fraction = 0;
    std::string message;  // the displayed message, or the current item's name
  };

  RunProgressDisplay(bool terminal, int width = 80, double plainInterval = 5);

  static Snapshot snapshotOf(const Dictionary& progress);
  // "0 B", "512 B", "1.5 KB", "12.3 MB", "4.00 GB" (powers of 1024).
  static std::string formatBytes(int64_t bytes);
  // "0:07", "12:30", "1:02:03".
  static std::string formatDuration(double seconds);

  // The text to print for a progress read `now` seconds after the display started: on a
  // terminal the line to draw after a carriage return (padded to clear the previous one);
  // otherwise a line ending in a newline, or nothing when it is not time for one yet.
  std::string update(const Dictionary& progress, double now);
  // The line for a snapshot with the given rate (bytes per second) and time remaining.
  std::string line(const Snapshot& snapshot, std::optional<double> rate,
                   std::optional<double> remaining) const;

  // Bytes per second and seconds remaining from the samples so far.
  std::optional<double> rate() const;
  std::optional<double> remaining() const;

 private:
  struct Sample {
    double time;
    int64_t bytes;
    double fraction;
  };

  bool terminal_;
  int width_;
  double plainInterval_;
  std::deque<Sample> samples_;
  std::optional<double> lastPlainLine_;
  std::optional<bool> lastComparing_;
  int lastState_ = 1;
  size_t lastLength_ = 0;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_RUNPROGRESSDISPLAY_H_
