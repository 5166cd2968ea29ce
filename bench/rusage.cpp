// Stands in for a program that another program starts, so that the benchmark learns what that
// program cost: runs TDM_BENCH_PROGRAM with this wrapper's arguments, waits for it, appends
// "USER_SECONDS SYSTEM_SECONDS MAX_RSS_KIB STATUS" as one line to the file TDM_BENCH_RUSAGE and
// exits as the program did. The daemon starts the engine through it in bench/run.
//
//   TDM_BENCH_PROGRAM=/path/to/program TDM_BENCH_RUSAGE=/path/to/file bench_rusage ARGS...
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

pid_t child = -1;

// The program, not the wrapper, decides how to end when asked to.
void forward(int signal) {
  if (child > 0) kill(child, signal);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = getenv("TDM_BENCH_PROGRAM");
  const char* output = getenv("TDM_BENCH_RUSAGE");
  if (program == nullptr || *program == '\0' || output == nullptr || *output == '\0') {
    fprintf(stderr, "bench_rusage: TDM_BENCH_PROGRAM and TDM_BENCH_RUSAGE must be set\n");
    return 127;
  }
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program));
  for (int i = 1; i < argc; i++)
    args.push_back(argv[i]);
  args.push_back(nullptr);

  struct sigaction action = {};
  action.sa_handler = forward;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sigaction(signal, &action, nullptr);

  child = fork();
  if (child < 0) {
    perror("bench_rusage: fork");
    return 127;
  }
  if (child == 0) {
    execv(program, args.data());
    fprintf(stderr, "bench_rusage: %s: %s\n", program, strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("bench_rusage: wait4");
      return 127;
    }
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Appended with one write so that a reader never sees half a line.
  char line[160];
  int length = snprintf(
      line, sizeof line, "%ld.%06ld %ld.%06ld %ld %d\n", static_cast<long>(usage.ru_utime.tv_sec),
      static_cast<long>(usage.ru_utime.tv_usec), static_cast<long>(usage.ru_stime.tv_sec),
      static_cast<long>(usage.ru_stime.tv_usec), usage.ru_maxrss, code);
  int fd = open(output, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line, static_cast<size_t>(length)) != length) perror("bench_rusage: write");
    close(fd);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return code;
}
