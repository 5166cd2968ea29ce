#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// What the child does between fork and exec, prepared by the parent.
struct ChildDescriptor {
  int fd;      // the parent's descriptor
  int number;  // its number in the child
};
struct ChildSetup {
  char** argv = nullptr;
  char** envp = nullptr;
  const ChildDescriptor* descriptors = nullptr;
  size_t descriptorCount = 0;
  bool newProcessGroup = false;
  bool changeCredentials = false;
  uid_t uid = 0;
  gid_t gid = 0;
  const gid_t* groups = nullptr;
  size_t groupCount = 0;
  int reportFd = -1;
};
struct ChildFailure {
  const char* step;  // a string literal: the same address in parent and child
  int error;
};

[[noreturn]] void childFails(int reportFd, const char* step) {
  ChildFailure failure{step, errno};
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Runs in the child of a fork: system calls only. The credentials are changed with raw system
// calls, which affect the calling thread, the only one the child has.
[[noreturn]] void runChild(const ChildSetup& setup) {
  int highest = STDERR_FILENO;
  for (size_t i = 0; i < setup.descriptorCount; i++)
    highest = std::max(highest, setup.descriptors[i].number);
  // Every descriptor to be passed is first moved above the numbers it goes to, so that putting
  // one in place never overwrites another that is still to be placed.
  int reportFd = fcntl(setup.reportFd, F_DUPFD_CLOEXEC, highest + 1);
  if (reportFd < 0) _exit(127);
  int moved[64];
  if (setup.descriptorCount > sizeof moved / sizeof moved[0]) {
    errno = EMFILE;
    childFails(reportFd, "pass descriptors");
  }
  for (size_t i = 0; i < setup.descriptorCount; i++) {
    moved[i] = fcntl(setup.descriptors[i].fd, F_DUPFD_CLOEXEC, highest + 1);
    if (moved[i] < 0) childFails(reportFd, "fcntl");
  }
  for (int number = 0; number <= highest; number++) {
    bool passed = false;
    for (size_t i = 0; i < setup.descriptorCount; i++)
      passed = passed || setup.descriptors[i].number == number;
    if (!passed) close(number);
  }
  for (size_t i = 0; i < setup.descriptorCount; i++) {
    if (dup2(moved[i], setup.descriptors[i].number) < 0) childFails(reportFd, "dup2");
  }
  // Nothing else the caller holds reaches the program: a root daemon's descriptors (or a lock
  // its own parent left open) must not pass to an engine that runs as a user, nor be held for
  // the length of a run by a program that never knew about them.
  if (syscall(SYS_close_range, highest + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = highest + 1; fd < 65536; fd++) {
      if (fd != reportFd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  if (setup.newProcessGroup && setpgid(0, 0) != 0) childFails(reportFd, "setpgid");
  if (setup.changeCredentials) {
    // Groups first: once the user is no longer root, they can no longer be changed.
    if (syscall(SYS_setgroups, setup.groupCount, setup.groups) != 0) {
      childFails(reportFd, "setgroups");
    }
    if (syscall(SYS_setresgid, setup.gid, setup.gid, setup.gid) != 0) {
      childFails(reportFd, "setresgid");
    }
    if (syscall(SYS_setresuid, setup.uid, setup.uid, setup.uid) != 0) {
      childFails(reportFd, "setresuid");
    }
  }
  // The caller's run loop blocks SIGCHLD to watch children, and may handle signals: the
  // program starts with the defaults.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(setup.argv[0], setup.argv, setup.envp);
  childFails(reportFd, "execve");
}

}  // namespace

pid_t ChildProcess::spawn(const std::vector<std::string>& argv, const Options& options,
                          std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    setError(error, "no program to start");
    return -1;
  }
  for (size_t i = 0; i < options.descriptors.size(); i++) {
    const Options::Passed& passed = options.descriptors[i];
    bool repeated = false;
    for (size_t j = 0; j < i; j++)
      repeated = repeated || options.descriptors[j].number == passed.number;
    if (passed.fd < 0 || passed.number <= STDERR_FILENO || repeated) {
      setError(error, "descriptor " + std::to_string(passed.fd) + " cannot be passed as number " +
                          std::to_string(passed.number));
      return -1;
    }
  }
  // Everything the child needs is made here: between fork and exec it may only make system
  // calls (another thread may hold the allocator's lock at the moment of the fork).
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

  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    setError(error, describeErrno("open", "/dev/null", errno));
    return -1;
  }
  std::vector<ChildDescriptor> descriptors = {
      {devNull, STDIN_FILENO},
      {options.stdoutFd >= 0 ? options.stdoutFd : devNull, STDOUT_FILENO},
      {options.stderrFd >= 0 ? options.stderrFd : devNull, STDERR_FILENO}};
  for (const Options::Passed& passed : options.descriptors)
    descriptors.push_back({passed.fd, passed.number});
  ChildSetup setup;
  setup.argv = argp.data();
  setup.envp = envp.data();
  setup.descriptors = descriptors.data();
  setup.descriptorCount = descriptors.size();
  setup.newProcessGroup = options.newProcessGroup;
  if (options.credentials) {
    setup.changeCredentials = true;
    setup.uid = options.credentials->uid;
    setup.gid = options.credentials->gid;
    setup.groups = options.credentials->groups.data();
    setup.groupCount = options.credentials->groups.size();
  }

  // The child reports a failure before its program starts through this pipe; a successful
  // exec closes it empty.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close(devNull);
    setError(error, describeErrno("pipe2", argv[0], err));
    return -1;
  }
  setup.reportFd = report[1];
  // No signal handler of the caller may run in the child before the defaults are back.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = fork();
  if (pid == 0) runChild(setup);
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(report[1]);
  close(devNull);
  if (pid < 0) {
    close(report[0]);
    setError(error, describeErrno("fork", argv[0], forkError));
    return -1;
  }
  ChildFailure failure{};
  ssize_t n;
  do {
    n = read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    setError(error, describeErrno(failure.step, argv[0], failure.error));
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

int ChildProcess::runAtTerminal(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execv(argp[0], argp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
