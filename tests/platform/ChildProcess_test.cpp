#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace tdm {
namespace {

// A descriptor the parent left inheritable (as a lock taken by whoever started a daemon would
// be) is not open in the programs it starts; the standard descriptors are.
TEST(ChildProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  int inherited = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ChildProcess::Options options;
  options.stdoutFd = out[1];
  std::string script = "for fd in 0 1 2 " + std::to_string(inherited) +
                       "; do if [ -e /proc/self/fd/$fd ]; then echo open; else echo closed; fi; "
                       "done";
  pid_t pid = ChildProcess::spawn({"/bin/sh", "-c", script}, options);
  close(out[1]);
  ASSERT_GT(pid, 0);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(inherited);
  EXPECT_EQ(text, "open\nopen\nopen\nclosed\n");
}

}  // namespace
}  // namespace tdm
