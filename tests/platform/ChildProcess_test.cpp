#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/TestUsers.h"
#include "platform/SealedMemoryFile.h"

namespace tdm {
namespace {

// What a child wrote on its standard output until it ended; status in *status.
std::string outputOf(const std::vector<std::string>& argv, ChildProcess::Options options,
                     int* status, std::string* error = nullptr) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe2 failed";
  options.stdoutFd = out[1];
  pid_t pid = ChildProcess::spawn(argv, options, error);
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  *status = -1;
  if (pid > 0) waitpid(pid, status, 0);
  return text;
}

// A descriptor the parent left inheritable (as a lock taken by whoever started a daemon would
// be) is not open in the programs it starts; the standard descriptors are.
TEST(ChildProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  int inherited = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);
  std::string script = "for fd in 0 1 2 " + std::to_string(inherited) +
                       "; do if [ -e /proc/self/fd/$fd ]; then echo open; else echo closed; fi; "
                       "done";
  int status = -1;
  std::string text = outputOf({"/bin/sh", "-c", script}, {}, &status);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  close(inherited);
  EXPECT_EQ(text, "open\nopen\nopen\nclosed\n");
}

// A descriptor handed over under a number of its own arrives there with the sealed bytes, and
// the child runs as the user given from its first instruction.
TEST(ChildProcessTest, PassesNamedDescriptorsAndStartsAsTheUserGiven) {
  std::string error;
  int sealed = SealedMemoryFile::create("test", "the checked bytes", &error);
  ASSERT_GE(sealed, 0) << error;
  EXPECT_NE(write(sealed, "x", 1), 1) << "a sealed file cannot be changed";
  std::string read;
  ASSERT_TRUE(SealedMemoryFile::readAll(sealed, 1024, &read, &error)) << error;
  EXPECT_EQ(read, "the checked bytes");
  EXPECT_FALSE(SealedMemoryFile::readAll(sealed, 4, &read, &error)) << "over the limit";

  ChildProcess::Options options;
  options.descriptors = {{sealed, 5}};
  auto user = geteuid() == 0 ? test::ensureTestUser() : std::nullopt;
  std::string ids = std::to_string(geteuid());
  if (user) {
    options.credentials = UserCredentials{user->uid, user->gid, {user->gid}};
    ids = std::to_string(user->uid) + " " + std::to_string(user->gid) + " " +
          std::to_string(user->gid);
  }
  std::string script =
      "echo $(id -u) $(id -g) $(id -G); cat <&5; echo; "
      "for fd in 3 4 6; do if [ -e /proc/self/fd/$fd ]; then echo open; fi; done";
  int status = 0;
  std::string text = outputOf({"/bin/sh", "-c", script}, options, &status, &error);
  close(sealed);
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(text.rfind(ids + (user ? "\n" : " "), 0), 0u) << text;
  EXPECT_NE(text.find("\nthe checked bytes\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("open"), std::string::npos) << "only what was passed is open: " << text;

  // A program that cannot start, or a number that cannot be given, is a failure of spawn.
  EXPECT_EQ(ChildProcess::spawn({"/nonexistent/program"}, {}, &error), -1);
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
  ChildProcess::Options clash;
  clash.descriptors = {{0, 2}};
  EXPECT_EQ(ChildProcess::spawn({"/bin/true"}, clash, &error), -1);
}

}  // namespace
}  // namespace tdm
