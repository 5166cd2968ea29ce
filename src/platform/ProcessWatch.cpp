/*
 * Names a process for good by its start time from /proc/PID/stat together with the boot id, and
 * watches for its end through a pidfd registered on a RunLoop. The watch owns both the descriptor
 * and the loop source. The destructor drops the source before closing the descriptor it polls.
 */
#include "platform/ProcessWatch.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "support/FileUtil.h"

namespace tdm {

std::optional<uint64_t> ProcessWatch::startTime(pid_t pid) {
  std::string stat;
  if (pid <= 0 || !readFile("/proc/" + std::to_string(pid) + "/stat", &stat, nullptr, 1u << 16)) {
    return std::nullopt;
  }
  // The command name (field 2) may hold spaces and parentheses: count fields after its end.
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  size_t pos = end + 1;
  // The count starts at the space after ')', which comes before field 3. Nineteen more spaces land
  // on the space before field 22, which holds the start time.
  for (int field = 3; field < 22; field++) {
    pos = stat.find(' ', pos + 1);
    if (pos == std::string::npos) return std::nullopt;
  }
  return std::strtoull(stat.c_str() + pos + 1, nullptr, 10);
}

std::string ProcessWatch::bootId() {
  std::string id;
  readFile("/proc/sys/kernel/random/boot_id", &id, nullptr, 256);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
    id.pop_back();
  return id;
}

std::unique_ptr<ProcessWatch> ProcessWatch::watch(RunLoop& loop, pid_t pid,
                                                  std::function<void()> onExit) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return nullptr;
  std::unique_ptr<ProcessWatch> watch(new ProcessWatch());
  watch->fd_ = fd;
  // A process descriptor becomes readable when the process ends.
  auto fired = std::make_shared<bool>(false);
  ProcessWatch* self = watch.get();
  watch->source_ = loop.addFd(fd, EPOLLIN, [self, fired, onExit = std::move(onExit)](uint32_t) {
    // A process descriptor stays readable once the process has ended, so the flag and the disabled
    // source keep onExit to one call.
    if (*fired) return;
    *fired = true;
    self->source_->setEnabled(false);
    onExit();
  });
  return watch;
}

ProcessWatch::~ProcessWatch() {
  source_.reset();
  if (fd_ >= 0) close(fd_);
}

}  // namespace tdm
