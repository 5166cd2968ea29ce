/*
 * Decides whether text needs paging and, if so, spawns the pager with its standard input on a
 * pipe, writes the text into it and waits for the pager to end. The pager's command comes from
 * $PAGER split at whitespace, with no shell and no quoting: PAGER="less -R" gives {"less", "-R"}.
 */
#include "platform/Pager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace tdm {

std::vector<std::string> Pager::command(const char* pagerVariable) {
  std::vector<std::string> argv;
  std::istringstream words(pagerVariable != nullptr ? pagerVariable : "");
  for (std::string word; words >> word;)
    argv.push_back(word);
  // An unset variable or one holding only spaces gives the same default.
  if (argv.empty()) argv = {"less", "-FRX"};
  return argv;
}

bool Pager::show(const std::string& text) {
  // Both standard input and standard output must be terminals.
  if (isatty(STDOUT_FILENO) != 1 || isatty(STDIN_FILENO) != 1) return false;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return false;
  // Newlines are counted, so a last line without one is not. Example: with 24 rows, 24 newlines
  // are paged, 23 are not.
  auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (lines < size.ws_row) return false;

  std::vector<std::string> argv = command(getenv("PAGER"));
  std::vector<char*> args;
  // The pointers point into argv's strings, which stay alive until the spawn.
  for (auto& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec on both ends: the pager gets only the dup2 copy as its input, not the write end,
  // so closing ours gives it end of file.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  // The command may block signals it reads through its loop (Ctrl-C): the pager gets them back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  // The pager starts with no signals blocked and with SIGINT and SIGPIPE at their default actions.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int status = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Only the pager holds the read end now; once it quits, writes fail instead of blocking.
  close(pipeFds[0]);
  if (status != 0) {
    close(pipeFds[1]);
    return false;
  }
  // A pager that quits early closes its end: that ends the writing, not the program.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(pipeFds[1], data, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero write or any error other than EINTR stops writing; the rest of the text is dropped.
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  close(pipeFds[1]);
  // The pager's exit status is not examined: true is returned whenever it was started.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGPIPE, &previous, nullptr);
  return true;
}

}  // namespace tdm
