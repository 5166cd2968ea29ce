#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/FileUtil.h"

extern char** environ;

namespace tdm {

namespace {

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : additions) {
      if (add.substr(0, add.find('=')) == key) replaced = true;
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), additions.begin(), additions.end());
  return env;
}

}  // namespace

pid_t ChildProcess::spawn(const std::vector<std::string>& argv, const Options& options,
                          std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    setError(error, "no program to start");
    return -1;
  }
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = mergedEnvironment(options.environment);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.stderrFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stderrFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else the caller holds reaches the child: a root daemon's descriptors (or a lock its
  // own parent left open) must not pass to an engine that runs as a user, nor be held for the
  // length of a run by a program that never knew about them.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The caller's run loop blocks SIGCHLD to watch children; the child must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int r = posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    setError(error, describeErrno("posix_spawn", argv[0], r));
    return -1;
  }
  return pid;
}

void ChildProcess::execute(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    setError(error, "no program to run");
    return;
  }
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  execv(argp[0], argp.data());
  setError(error, describeErrno("execv", argv[0], errno));
}

int ChildProcess::run(const std::vector<std::string>& argv, double timeoutSeconds,
                      std::string* output, size_t maxOutput) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Options options;
  options.stdoutFd = fds[1];
  pid_t pid = spawn(argv, options);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output != nullptr && output->size() < maxOutput) {
      output->append(buf, std::min(static_cast<size_t>(n), maxOutput - output->size()));
    }
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (timedOut || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int ChildProcess::createOutputFile(const std::string& path, int mode, std::string* error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    setError(error, describeErrno("unlink", path, errno));
    return -1;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    setError(error, describeErrno("open", path, errno));
    return -1;
  }
  // The mode must not depend on the caller's umask.
  fchmod(fd, static_cast<mode_t>(mode));
  return fd;
}

}  // namespace tdm
