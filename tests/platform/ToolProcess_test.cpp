// Outside tools: argument vectors reach the program as they are, a tool that runs too long or
// is stopped is killed with what it started, and fsck refuses mounted volumes.
#include "platform/ToolProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "common/ScratchFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/FileSystemCheck.h"
#include "platform/LoopDevice.h"

namespace tdm {
namespace {

// Each argv element reaches echo as one argument, so ";" and "$(...)" stay text and echo prints
// them joined by single spaces on one line.
TEST(ToolProcessTest, ArgumentsAreNeverReadByAShell) {
  test::ScratchFolder scratch;
  std::string marker = scratch / "marker";
  std::vector<std::string> lines;
  ToolRequest request;
  request.argv = {"/bin/echo", "a; touch " + marker, "$(touch " + marker + ")"};
  // onLine receives the tool's output one line at a time.
  request.onLine = [&](std::string_view line) { lines.emplace_back(line); };
  ToolResult result = runTool(request);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(lines, std::vector<std::string>{"a; touch " + marker + " $(touch " + marker + ")"});
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(ToolProcessTest, TimeLimitAndStopKillTheToolAndWhatItStarted) {
  struct Case {
    const char* what;
    double limit;
    bool stop;
  } cases[] = {{"time limit", 0.2, false}, {"stop", 60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRequest request;
    // The child's child holds the output open: it must die too, or the read never ends.
    request.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"};
    request.timeLimitSeconds = c.limit;
    auto start = std::chrono::steady_clock::now();
    // shouldStop is polled by runTool and becomes true only in the stop case, 200 ms after the
    // start.
    request.shouldStop = [&] {
      return c.stop && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
    };
    ToolResult result = runTool(request);
    // Ten seconds is far below the 30 s sleeps, so passing shows both the shell and its background
    // sleep were killed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A killed tool reports status -1, with the flag that says which way it ended.
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.timedOut, !c.stop);
    EXPECT_EQ(result.stopped, c.stop);
  }
}

TEST(FileSystemCheckTest, ChecksUnmountedDisksAndRefusesMountedOnes) {
  // Skipped unless running as root with mkfs.ext4 and loop devices available.
  if (geteuid() != 0 || access("/usr/sbin/mkfs.ext4", X_OK) != 0 ||
      access("/dev/loop-control", R_OK) != 0) {
    GTEST_SKIP() << "needs root, loop devices and e2fsprogs";
  }
  test::ScratchFolder scratch;
  std::string image = scratch / "disk.img";
  ASSERT_EQ(test::runProgram({"truncate", "-s", "8M", image}), 0);
  ASSERT_EQ(test::runProgram({"mkfs.ext4", "-q", "-F", image}), 0);
  FileDescriptor file;
  *file.out() = open(image.c_str(), O_RDWR | O_CLOEXEC);
  std::string error;
  auto loop = LoopDevice::attach(file.get(), false, &error);
  ASSERT_TRUE(loop) << error;

  // A freshly made ext4 image checks as clean within the 60 s limit.
  FileSystemCheckResult clean = checkFileSystem(loop->path(), 60);
  EXPECT_TRUE(clean.ran && clean.clean) << clean.reason << clean.output;

  std::string mountPoint = scratch.folder("mounted");
  ASSERT_TRUE(scratch.mount("mounted", "ext4", loop->path()));
  // Both the device path and the folder it is mounted on are refused, with a reason that mentions
  // "mounted".
  for (const std::string& target : {loop->path(), mountPoint}) {
    FileSystemCheckResult refused = checkFileSystem(target, 60);
    EXPECT_FALSE(refused.ran) << target;
    EXPECT_NE(refused.reason.find("mounted"), std::string::npos) << refused.reason;
  }
  // A plain folder that is not a disk is refused as well.
  FileSystemCheckResult folder = checkFileSystem(scratch.path(), 60);
  EXPECT_FALSE(folder.ran);
}

}  // namespace
}  // namespace tdm
