// Following a process that is not our child (one a previous instance of the daemon started):
// telling it apart from a later process that reuses its pid, and hearing when it ends.
#ifndef TIDEMARK_PLATFORM_PROCESSWATCH_H_
#define TIDEMARK_PLATFORM_PROCESSWATCH_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/EventSource.h"
#include "platform/RunLoop.h"

namespace tdm {

class ProcessWatch {
 public:
  // When the process started (clock ticks since boot), nullopt when there is no such process.
  // With the boot's identity, this names one process for good, where a pid is reused.
  static std::optional<uint64_t> startTime(pid_t pid);
  // This boot's identity (empty when the system does not tell).
  static std::string bootId();

  // Calls onExit once on loop when the process ends (at once when it has ended already).
  // Null when the process cannot be watched.
  static std::unique_ptr<ProcessWatch> watch(RunLoop& loop, pid_t pid,
                                             std::function<void()> onExit);

  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

 private:
  ProcessWatch() = default;
  int fd_ = -1;
  std::unique_ptr<EventSource> source_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_PROCESSWATCH_H_
