/*
 * Runs one tool to its end. Its standard output and error share one pipe, which is read in 8 KiB
 * chunks; each chunk goes both to the kept output and to a line splitter that calls the caller's
 * onLine. The read loop polls for at most 200 ms at a time, so shouldStop and the deadline are
 * checked between reads. The loop ends at end of file, on a stop or at the time limit. A stopped
 * or timed-out tool's whole process group is killed, then the child is waited for so that it is
 * reaped.
 */
#include "platform/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tdm {

namespace {

constexpr int kStopCheckMilliseconds = 200;

// kill(-pid) signals the whole group that pid leads; when that fails, only the tool itself is
// killed.
void killGroup(pid_t pid) {
  // The tool leads its own group: whatever it started goes with it.
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& onLine) : onLine_(onLine) {}
  void feed(const char* data, size_t size) {
    if (!onLine_) return;
    for (size_t i = 0; i < size; i++) {
      char c = data[i];
      // A line longer than 4096 characters keeps its first 4096. An empty line, such as the one
      // between the \r and \n of "\r\n", is not reported.
      if (c == '\n' || c == '\r') {
        if (!pending_.empty()) onLine_(pending_);
        pending_.clear();
      } else if (pending_.size() < 4096) {
        pending_.push_back(c);
      }
    }
  }
  void finish() {
    if (onLine_ && !pending_.empty()) onLine_(pending_);
    pending_.clear();
  }

 private:
  const std::function<void(std::string_view)>& onLine_;
  std::string pending_;
};

}  // namespace

ToolResult runTool(const ToolRequest& request) {
  ToolResult result;
  if (request.argv.empty()) return result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.output = "pipe failed";
    return result;
  }
  ChildProcess::Options options;
  options.stdoutFd = fds[1];
  options.stderrFd = fds[1];
  options.descriptors = request.descriptors;
  options.credentials = request.credentials;
  options.environment = request.environment;
  options.newProcessGroup = true;
  std::string error;
  pid_t pid = ChildProcess::spawn(request.argv, options, &error);
  // The parent's copy of the write end must be closed here, or read would never see end of file.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    result.output = error;
    return result;
  }
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(request.timeLimitSeconds * 1000));
  LineSplitter lines(request.onLine);
  char buf[8192];
  for (;;) {
    if (request.shouldStop && request.shouldStop()) {
      result.stopped = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kStopCheckMilliseconds)));
    if (r <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
    // Output is trimmed only once it passes twice the kept size, so copying stays rare. With 64
    // KiB kept, it is cut back to its last 64 KiB each time it passes 128 KiB.
    if (result.output.size() > 2 * request.keptOutput) {
      result.output.erase(0, result.output.size() - request.keptOutput);
    }
    lines.feed(buf, static_cast<size_t>(n));
  }
  lines.finish();
  close(fds[0]);
  if (result.stopped || result.timedOut) killGroup(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (result.output.size() > request.keptOutput) {
    result.output.erase(0, result.output.size() - request.keptOutput);
  }
  if (!result.stopped && !result.timedOut && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::string systemTool(std::string_view name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = std::string(folder) + std::string(name);
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string(name);
}

}  // namespace tdm
