/*
 * Spawns the program with its standard output on a pipe and its standard error on /dev/null, reads
 * the pipe to its end, then reaps the child.
 */
#include "common/ProgramOutput.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tdm::test {

std::string programOutput(const std::vector<std::string>& args, const std::string& workingDirectory,
                          int* status) {
  if (status) *status = -1;
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of the child except the copy dup2 makes on descriptor 1, which
  // does not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  pid_t pid;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read returns 0 once the child and anything it started
  // have closed theirs.
  close(pipeFds[1]);
  std::string output;
  if (r == 0) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      output.append(buffer, static_cast<size_t>(n));
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    if (status && WIFEXITED(wstatus)) *status = WEXITSTATUS(wstatus);
  }
  close(pipeFds[0]);
  return output;
}

}  // namespace tdm::test
