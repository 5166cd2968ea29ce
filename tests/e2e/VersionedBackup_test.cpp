// Versioned backups as a person runs them: `tidemark script new --versions`, a private daemon,
// the engines it starts and `tidemark run`, with rsync as the judge of every version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/PrivateDaemon.h"
#include "common/RsyncOracle.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "support/FileUtil.h"

namespace tdm {
namespace {

namespace fs = std::filesystem;
using test::rsyncDifferences;

constexpr const char* kMarker = ".TDMIsPreviousIncrementalBackup";

std::vector<std::string> versionsIn(const std::string& destination) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(destination)) {
    if (entry.is_directory() && fs::exists(entry.path() / kMarker))
      names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void writeDated(const std::string& path, const std::string& content, int64_t time) {
  std::ofstream(path, std::ios::trunc) << content;
  struct timespec times[2] = {{time, 0}, {time, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The regular files below root, by relative path.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file() && !it->is_symlink())
      files.insert(it->path().string().substr(root.size() + 1));
  }
  return files;
}

class VersionedBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(daemon_.ready()) << daemon_.log();
  }

  std::string tidemark() const { return test::builtProgram("bin/tidemark"); }

  std::string newScript(const std::string& source, const std::string& destination,
                        const std::vector<std::string>& flags) {
    std::string file = folder_ / "versions.kwzscript";
    std::vector<std::string> args = {"script", "new",    "--kind",    "backup", "--source",
                                     source,   "--dest", destination, "-o",     file};
    args.insert(args.end(), flags.begin(), flags.end());
    auto made = test::runProgram(tidemark(), args);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return file;
  }

  // A copy of the source as it is now, to hold a version to later.
  std::string keepState(const std::string& source, int run) {
    std::string state = folder_ / ("state " + std::to_string(run));
    EXPECT_EQ(test::runProgram({"/usr/bin/rsync", "-aHAX", source + "/", state}), 0);
    return state;
  }

  // Waits until a run going on has marked its version folder (the second one), looking far
  // more often than a file is copied, so that the test can act while the files are written.
  static bool waitForSecondVersion(const std::string& destination,
                                   std::chrono::steady_clock::time_point limit) {
    while (std::chrono::steady_clock::now() < limit) {
      if (versionsIn(destination).size() == 2) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  test::PrivateDaemon daemon_;
  test::ScratchFolder folder_;
};

// Three runs with changes in between: every version stays equal to the source as it was, and
// each unchanged file is the previous version's file (the same inode: no space used).
TEST_F(VersionedBackupTest, EachVersionStaysTheSourceAsItWasAndUnchangedFilesAreShared) {
  std::string source = folder_.folder("source");
  for (int d = 0; d < 4; d++) {
    std::string folder = folder_.folder("source/folder " + std::to_string(d));
    for (int f = 0; f < 8; f++)
      writeDated(folder + "/file " + std::to_string(f), std::string(100 * f + d, 'a' + f),
                 1600000000);
  }
  folder_.folder("source/empty");
  folder_.symlink("source/link", "folder 0/file 1");
  writeDated(source + "/linked", "one file, two names", 1600000000);
  ASSERT_EQ(link((source + "/linked").c_str(), (source + "/folder 1/linked too").c_str()), 0);
  std::string destination = folder_.folder("backups");
  std::string script = newScript(source, destination, {"--versions", "5"});

  std::vector<std::string> states;
  std::set<std::string> touched;
  for (int run = 0; run < 3; run++) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    int64_t now = time(nullptr);
    if (run == 1) {
      writeDated(source + "/folder 0/file 2", "new content", now);
      std::string value = "tag";
      // Only where the file system keeps extended attributes is this a change.
      bool tagged = setxattr((source + "/folder 0/file 3").c_str(), "user.note", value.data(),
                             value.size(), 0) == 0;
      chmod((source + "/folder 0/file 4").c_str(), 0600);
      fs::rename(source + "/folder 1/file 5", source + "/folder 1/file 5 renamed");
      fs::remove(source + "/folder 2/file 6");
      writeDated(source + "/folder 3/added", "added", now);
      writeDated(source + "/linked", "changed under both names", now);
      touched = {"folder 0/file 2",         "folder 0/file 4", "folder 3/added",
                 "folder 1/file 5 renamed", "linked",          "folder 1/linked too"};
      if (tagged) touched.insert("folder 0/file 3");
    } else if (run == 2) {
      writeDated(source + "/folder 2/file 1", "again", now);
      fs::remove_all(source + "/folder 3");
      fs::create_directory(source + "/new folder");
      writeDated(source + "/new folder/inside", "inside", now);
      touched = {"folder 2/file 1", "new folder/inside"};
    }
    states.push_back(keepState(source, run));
    auto ran = test::runProgram(tidemark(), {"run", script});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;

    std::vector<std::string> versions = versionsIn(destination);
    ASSERT_EQ(versions.size(), static_cast<size_t>(run + 1));
    for (int i = 0; i <= run; i++) {
      EXPECT_EQ(rsyncDifferences(states[i], destination + "/" + versions[i] + "/source", true), "")
          << "version " << i + 1;
    }
    if (run == 0) continue;
    std::string previous = destination + "/" + versions[run - 1] + "/source/";
    std::string current = destination + "/" + versions[run] + "/source/";
    for (const std::string& file : filesBelow(states[run])) {
      bool shared = inodeOf(previous + file) == inodeOf(current + file);
      EXPECT_EQ(shared, touched.count(file) == 0) << file;
    }
  }

  auto listed = test::runProgram(tidemark(), {"versions", script});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> versions = versionsIn(destination);
  for (const std::string& name : versions)
    EXPECT_NE(listed.out.find(name + "  made "), std::string::npos) << listed.out;
}

// A run killed outright (no chance to clean up) leaves the earlier versions whole, and the next
// run still makes a complete version.
TEST_F(VersionedBackupTest, AKilledRunLeavesEarlierVersionsWholeAndTheNextRunCompletes) {
  std::string source = folder_.folder("source");
  for (int i = 0; i < 3; i++)
    writeDated(source + "/large " + std::to_string(i), std::string(4 << 20, 'a' + i), 1600000000);
  for (int i = 0; i < 20; i++)
    writeDated(source + "/small " + std::to_string(i), std::to_string(i), 1600000000);
  std::string destination = folder_.folder("backups");
  std::string script = newScript(source, destination, {"--versions", "5"});
  ASSERT_EQ(test::runProgram(tidemark(), {"run", script}).status, 0);
  std::string first = keepState(source, 1);

  int64_t now = time(nullptr);
  for (int i = 0; i < 3; i++)
    writeDated(source + "/large " + std::to_string(i), std::string(4 << 20, 'A' + i), now);
  std::thread runner([&] { test::runProgram(tidemark(), {"run", script}); });
  // Killed as soon as its version folder is marked, while the files are being written.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool marked = waitForSecondVersion(destination, limit);
  pid_t engine = daemon_.lastEnginePid();
  if (engine > 0) kill(engine, SIGKILL);
  runner.join();
  ASSERT_TRUE(marked) << daemon_.log();

  std::vector<std::string> versions = versionsIn(destination);
  EXPECT_EQ(rsyncDifferences(first, destination + "/" + versions[0] + "/source", true), "");
  auto again = test::runProgram(tidemark(), {"run", script});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  versions = versionsIn(destination);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(rsyncDifferences(first, destination + "/" + versions[0] + "/source", true), "");
  EXPECT_EQ(rsyncDifferences(source, destination + "/" + versions[2] + "/source", true), "");
}

// `tidemark stop` during the copy ends the run as the stop button does: the run is reported as
// stopped and its half-made version is deleted, the earlier one left whole. The engine is held
// (SIGSTOP) once its version is marked, until the daemon's signal is waiting for it, so that
// the stop surely comes while the version is being written. The files are large enough that
// an idle machine does not finish writing them before the engine is held.
TEST_F(VersionedBackupTest, StopDuringTheCopyDeletesTheHalfMadeVersion) {
  std::string source = folder_.folder("source");
  for (int i = 0; i < 3; i++)
    writeDated(source + "/large " + std::to_string(i), std::string(32 << 20, 'a' + i), 1600000000);
  std::string destination = folder_.folder("backups");
  std::string script = newScript(source, destination, {"--versions", "5"});
  ASSERT_EQ(test::runProgram(tidemark(), {"run", script}).status, 0);
  std::string first = keepState(source, 1);

  int64_t now = time(nullptr);
  for (int i = 0; i < 3; i++)
    writeDated(source + "/large " + std::to_string(i), std::string(32 << 20, 'A' + i), now);
  std::thread runner([&] { test::runProgram(tidemark(), {"run", script}); });
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool marked = waitForSecondVersion(destination, limit);
  pid_t engine = daemon_.lastEnginePid();
  if (engine > 0) kill(engine, SIGSTOP);
  test::ProgramResult stopped;
  std::thread stopper([&] { stopped = test::runProgram(tidemark(), {"stop"}); });
  // SIGTERM stays pending while the engine is held.
  auto termPending = [&] {
    std::string status;
    readFile("/proc/" + std::to_string(engine) + "/status", &status);
    size_t at = status.find("ShdPnd:\t");
    return at != std::string::npos &&
           (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
  };
  while (engine > 0 && !termPending() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (engine > 0) kill(engine, SIGCONT);
  stopper.join();
  runner.join();
  ASSERT_TRUE(marked) << daemon_.log();
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;

  auto log = test::runProgram(tidemark(), {"logs", "--last", script});
  EXPECT_NE(log.out.find("Stopped by the user"), std::string::npos) << log.out;
  std::vector<std::string> versions = versionsIn(destination);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(rsyncDifferences(first, destination + "/" + versions[0] + "/source", true), "");
}

}  // namespace
}  // namespace tdm
