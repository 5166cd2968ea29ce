// The date as the daemon's scheduler sees it: the system clock, moved forward or back by an
// offset that a test sets.
//
// Tests cannot set the machine's clock (others use it) and a time namespace does not move
// CLOCK_REALTIME, so a test names a file holding the offset in seconds (decimal text); the
// clock watches the file and calls `changed` whenever the offset changes, as the system clock
// being set would. Without a file the offset is 0 and never changes.
//
// Used only on its loop's thread.
#ifndef TIDEMARK_PLATFORM_WALLCLOCK_H_
#define TIDEMARK_PLATFORM_WALLCLOCK_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/EventSource.h"
#include "support/Value.h"

namespace tdm {

class RunLoop;

class WallClock {
 public:
  // The environment variable that names a test's offset file.
  static constexpr const char* kOffsetFileVariable = "TIDEMARK_TEST_CLOCK_OFFSET_FILE";

  // offsetFile empty: the system clock. `changed` may be empty.
  WallClock(RunLoop& loop, std::string offsetFile, std::function<void()> changed);
  ~WallClock();
  WallClock(const WallClock&) = delete;
  WallClock& operator=(const WallClock&) = delete;

  // The offset file named by the environment, or empty.
  static std::string offsetFileFromEnvironment();

  Date now() const;
  // The date on the system clock at which this clock shows `date`.
  Date systemDate(Date date) const { return Date{date.seconds - offset_}; }
  double offset() const { return offset_; }

 private:
  void readOffset();
  void onEvents();

  std::string offsetFile_;
  std::string offsetName_;
  std::function<void()> changed_;
  double offset_ = 0;
  int inotifyFd_ = -1;
  std::unique_ptr<EventSource> source_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_WALLCLOCK_H_
