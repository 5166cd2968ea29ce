// Who is at the console: the user of the active session on seat0, as logind records it, and
// notice of changes. A greeter (the login screen) counts as nobody.
#ifndef TIDEMARK_PLATFORM_CONSOLEUSERMONITOR_H_
#define TIDEMARK_PLATFORM_CONSOLEUSERMONITOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventSource.h"
#include "platform/RunLoop.h"

typedef struct sd_login_monitor sd_login_monitor;

namespace tdm {

struct ConsoleUser {
  static constexpr uint32_t kNobody = 0xFFFFFFFFu;
  uint32_t uid = kNobody;
  uint32_t gid = kNobody;
  std::string name;
  bool present() const { return uid != kNobody; }
};

class ConsoleUserMonitor {
 public:
  ConsoleUserMonitor() = default;
  ~ConsoleUserMonitor();
  ConsoleUserMonitor(const ConsoleUserMonitor&) = delete;
  ConsoleUserMonitor& operator=(const ConsoleUserMonitor&) = delete;

  // The console user now. When the seat data cannot be read (no logind), nobody, and *problem
  // says why; an empty seat is simply nobody.
  static ConsoleUser current(std::string* problem = nullptr);

  // Calls onChange on loop whenever the seats may have changed. False with a reason when
  // changes cannot be watched.
  bool start(RunLoop& loop, std::function<void()> onChange, std::string* error);

 private:
  sd_login_monitor* monitor_ = nullptr;
  std::unique_ptr<EventSource> source_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_CONSOLEUSERMONITOR_H_
