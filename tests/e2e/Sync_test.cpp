// Synchronisations as a person runs them: a script made with `tidemark script new --kind sync`,
// run through a private daemon with `tidemark run`, conflicts asked on the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/Url.h"

namespace tdm {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

// Writes the whole content, then sets both access and modification times to the given second. This
// gives each side a fixed date, for example t+100 and t+200 for the two edits below. Failures are
// not checked.
void write(const std::string& path, const std::string& content, int64_t seconds) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// An unreadable path gives "<missing>", so a failed comparison shows why.
std::string contentOf(const std::string& path) {
  std::string text;
  if (!readFile(path, &text)) return "<missing>";
  return text;
}

// The fixture starts a daemon under the temporary root, with its stderr kept in daemon.log. It
// then waits through a client until the daemon reports it is ready, and makes empty left and right
// folders.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.stderrFile = root_.path() + "/daemon.log";
    daemon_ = test::TestProcess::start({test::builtProgram("sbin/TidemarkDaemon"), "--foreground"},
                                       options);
    ASSERT_NE(daemon_, nullptr);
    client_ = std::make_unique<KWRDaemonCommunicationManager>(MessagePortClient::Options{});
    client_->setTimeouts(10, 10);
    // On timeout the daemon's log explains the failure.
    ASSERT_TRUE(waitUntil([&] { return client_->isKeepwelldReady(); })) << daemonLog();
    left_ = folder_.folder("left");
    right_ = folder_.folder("right");
  }
  void TearDown() override {
    if (daemon_) {
      daemon_->kill(SIGTERM);
      daemon_->wait();
    }
  }
  std::string daemonLog() const {
    std::string text;
    readFile(root_.path() + "/daemon.log", &text);
    return text;
  }
  std::string tidemark() const { return test::builtProgram("bin/tidemark"); }

  // Uses the command-line tool to make a sync script from left to right. Every call writes the
  // same sync.kwzscript, and extra flags go at the end.
  std::string newScript(const std::vector<std::string>& flags = {}) {
    std::string file = folder_ / "sync.kwzscript";
    std::vector<std::string> args = {"script", "new",  "--kind", "sync", "--source", left_,
                                     "--dest", right_, "--name", "sync", "-o",       file};
    args.insert(args.end(), flags.begin(), flags.end());
    auto made = test::runProgram(tidemark(), args);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return file;
  }
  test::ProgramResult run(const std::string& script) {
    return test::runProgram(tidemark(), {"run", script});
  }

  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::string left_, right_;
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> client_;
};

TEST_F(SyncTest, ASyncScriptCarriesChangesBothWaysAndAsksAboutConflictsOnTheCommandLine) {
  const int64_t t = 1700000000;
  // from-left exists only on the left, from-right only on the right, and both starts the same on
  // both sides with the same date.
  write(left_ + "/from-left", "L", t);
  write(right_ + "/from-right", "R", t);
  write(left_ + "/both", "base", t);
  write(right_ + "/both", "base", t);
  std::string script = newScript();
  auto first = run(script);
  ASSERT_EQ(first.status, 0) << first.out << first.err << daemonLog();
  EXPECT_EQ(contentOf(right_ + "/from-left"), "L");
  EXPECT_EQ(contentOf(left_ + "/from-right"), "R");
  // After the first run, the right side holds a .KWSyncDB file.
  EXPECT_TRUE(fs::exists(right_ + "/.KWSyncDB"));

  // Both sides edit one file; the question comes as a JSON line, the answer on standard input.
  write(left_ + "/both", "left edit", t + 100);
  write(right_ + "/both", "right edit!", t + 200);
  test::TestProcess::Options options;
  // A pipe to standard input lets the test answer the question.
  options.inputPipe = true;
  auto runner = test::TestProcess::start({tidemark(), "run", "--json", script}, options);
  ASSERT_NE(runner, nullptr);
  // Waits up to 60 for the first output line starting with {"conflict".
  std::optional<std::string> question = runner->waitForLine("{\"conflict\"", 60);
  ASSERT_TRUE(question) << daemonLog();
  // Both items, with their sizes: the left edit has 9 bytes, the right one 11.
  EXPECT_NE(question->find(left_ + "/both"), std::string::npos) << *question;
  EXPECT_NE(question->find(right_ + "/both"), std::string::npos) << *question;
  EXPECT_NE(question->find("11"), std::string::npos) << *question;
  // After the answer 1002, both sides end up with the right side's edit, as the checks below show.
  ASSERT_TRUE(runner->writeInput("1002\n"));
  EXPECT_EQ(runner->wait(), 0);
  EXPECT_EQ(contentOf(left_ + "/both"), "right edit!");
  EXPECT_EQ(contentOf(right_ + "/both"), "right edit!");

  // A side that lists empty while the records say it held items stops before anything happens.
  fs::remove_all(left_);
  fs::create_directories(left_);
  auto emptied = run(script);
  EXPECT_NE(emptied.status, 0);
  EXPECT_NE((emptied.out + emptied.err).find("2005"), std::string::npos)
      << emptied.out << emptied.err;
  EXPECT_EQ(contentOf(right_ + "/both"), "right edit!");
  EXPECT_EQ(contentOf(right_ + "/from-left"), "L");
}

}  // namespace
}  // namespace tdm
