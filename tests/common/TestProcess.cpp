/*
 * Starts a program with fork and execve. Its standard output goes to a pipe that readLine splits
 * into lines. Optionally its standard input is a second pipe, its standard error is appended to a
 * file, and it runs under another uid. start builds the environment and argument arrays before
 * forking, so the child does only system calls; the parent keeps the read end of the output pipe
 * and the write end of the input pipe. readLine and waitForLine share buffer_, so bytes read past
 * one newline are kept for the next call. wait reaps the child once, and the destructor kills and
 * reaps a child not yet waited for, then closes both descriptors.
 */
#include "common/TestProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace tdm::test {

std::string helperProgram(std::string_view name) {
  // TIDEMARK_BUILD_DIR is fixed at compile time; for name "echo" the result is the build folder
  // followed by /tests/helpers/echo.
  return std::string(TIDEMARK_BUILD_DIR) + "/tests/helpers/" + std::string(name);
}

std::unique_ptr<TestProcess> TestProcess::start(const std::vector<std::string>& argv) {
  return start(argv, Options{});
}

std::unique_ptr<TestProcess> TestProcess::start(const std::vector<std::string>& argv,
                                                const Options& options) {
  // Everything the child needs is prepared before fork: after it, only plain system calls.
  std::vector<std::string> env;
  // Each inherited entry is kept unless an Options entry has the same name (the text before the
  // first '='). For example, PATH=/bin is dropped when the options hold PATH=/x, and PATH=/x is
  // then appended after the inherited entries.
  for (char** e = environ; *e != nullptr; e++) {
    std::string entry(*e);
    // An entry without '=' makes find return npos, so the whole entry is its key.
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : options.environment) {
      if (add.substr(0, add.find('=')) == key) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& add : options.environment)
    env.push_back(add);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv is copied because execve needs char*, which data() gives only for a non-const string;
  // args and env must stay alive until execve, since argp and envp point into them.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);

  // The group is looked up before fork; a uid with no password entry gets a gid equal to the uid.
  gid_t gid = 0;
  if (options.uid) {
    struct passwd* pw = getpwuid(*options.uid);
    gid = pw != nullptr ? pw->pw_gid : *options.uid;
  }
  int errFd = -1;
  // If open fails, errFd stays -1 and the child keeps the inherited standard error.
  if (!options.stderrFile.empty()) {
    errFd = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  int pipeFds[2];
  // With O_CLOEXEC the original pipe ends close at exec and only the dup2 copies, which lose that
  // flag, survive in the child; once the parent closes its write end, the read end sees end of
  // file when the child exits.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  int inputFds[2] = {-1, -1};
  if (options.inputPipe && pipe2(inputFds, O_CLOEXEC) != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return nullptr;
  }

  pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and an ignored SIGPIPE carry over across fork and execve, so both are reset
    // to defaults for the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(pipeFds[1], STDOUT_FILENO);
    if (inputFds[0] >= 0) dup2(inputFds[0], STDIN_FILENO);
    if (errFd >= 0) dup2(errFd, STDERR_FILENO);
    if (options.uid) {
      // Supplementary groups and the gid are dropped before setuid, because after giving up root
      // the process could no longer change them. Exit status 126 marks a failed switch and 127 a
      // failed execve, which does not search PATH, so argv[0] must be a path.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*options.uid) != 0) _exit(126);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends in both the success and the fork-failure paths.
  close(pipeFds[1]);
  if (inputFds[0] >= 0) close(inputFds[0]);
  if (errFd >= 0) close(errFd);
  if (pid < 0) {
    close(pipeFds[0]);
    if (inputFds[1] >= 0) close(inputFds[1]);
    return nullptr;
  }
  return std::unique_ptr<TestProcess>(new TestProcess(pid, pipeFds[0], inputFds[1]));
}

TestProcess::~TestProcess() {
  // A child not yet waited for is killed with SIGKILL and then reaped, so it does not stay a
  // zombie.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  close(out_);
  if (in_ >= 0) close(in_);
}

bool TestProcess::writeInput(std::string_view bytes) {
  // in_ is -1 unless Options::inputPipe was set.
  if (in_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = write(in_, bytes.data(), bytes.size());
    // An interrupted write is retried and a short write loops on the rest; zero or any other error
    // gives false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> TestProcess::readLine(double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    // Lines already buffered are returned before any read, so a line that arrived with an earlier
    // chunk needs no waiting.
    size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // The time left is recomputed on every pass and rounded down to milliseconds, so less than 1
    // ms left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    struct pollfd p = {out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    // A poll timeout or interruption loops back to the deadline check.
    if (r <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    // End of file or a read error gives nullopt; a partial line without a newline stays in
    // buffer_.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> TestProcess::waitForLine(std::string_view prefix,
                                                    double timeoutSeconds) {
  // One deadline spans all lines. Each readLine gets the time still left, and lines that do not
  // match are discarded.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto line = readLine(left);
    if (!line) return std::nullopt;
    // If the prefix is longer than the line, the whole line is compared with it and does not
    // match.
    if (line->compare(0, prefix.size(), prefix) == 0) return line;
  }
}

void TestProcess::kill(int signal) {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (!reaped_) ::kill(pid_, signal);
}

int TestProcess::wait() {
  // A second call returns -1.
  if (reaped_) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // For example, a child killed by SIGKILL (9) gives 137, as a shell reports it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tdm::test
