// Backups as a person runs them: a private daemon, the engines it starts, `tidemark run`, and a
// client of the engine's port that watches the run and sends commands and answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/RsyncOracle.h"
#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "platform/KWREngineUIController.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/Url.h"

namespace tdm {
namespace {

namespace fs = std::filesystem;

using test::rsyncDifferences;
using test::waitUntil;

void pump(double seconds) {
  waitUntil([] { return false; }, seconds);
}

void writeContent(const std::string& path, size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 rng(seed);
  for (char& c : bytes)
    c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A large file with its blocks allocated (a sparse file would copy in no time).
void writeLargeFile(const std::string& path, size_t megabytes, unsigned seed) {
  std::string chunk(1 << 20, '\0');
  std::mt19937 rng(seed);
  for (size_t i = 0; i < chunk.size(); i += 4) {
    uint32_t word = rng();
    memcpy(&chunk[i], &word, 4);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fallocate(fd, 0, 0, static_cast<off_t>(megabytes << 20)), 0);
  for (size_t i = 0; i < megabytes; i++) {
    memcpy(chunk.data(), &i, sizeof i);  // no two megabytes alike
    ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  close(fd);
}

void setTime(const std::string& path, int64_t seconds, long nanoseconds = 0) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A tree of every kind of item a backup meets: nested folders (some empty), empty and sized
// files, relative, absolute and dangling symbolic links, hard links within and across
// folders, extended attributes, modes, sub-second times and names that need care.
class GeneratedTree {
 public:
  GeneratedTree(std::string root, int items) : root_(std::move(root)) {
    fs::create_directories(root_);
    static const char* kOddNames[] = {"with space",    "ünïcödé ñame",  "tab\tin name",
                                      "-leading dash", "#hash%percent", "colon:star*",
                                      "quote\"s'",     ".hidden"};
    folders_.push_back("");
    int made = 0;
    int folderNumber = 0;
    while (made < items) {
      // Four levels deep at most: a new folder hangs below a random shallow one.
      std::string parent = folders_[rng_() % folders_.size()];
      if (std::count(parent.begin(), parent.end(), '/') >= 3) parent = "";
      std::string name = (folderNumber % 7 == 3) ? std::string(kOddNames[folderNumber % 8]) + " " +
                                                       std::to_string(folderNumber)
                                                 : "folder " + std::to_string(folderNumber);
      folderNumber++;
      std::string folder = parent.empty() ? name : parent + "/" + name;
      fs::create_directory(path(folder));
      folders_.push_back(folder);
      made++;
      if (folderNumber % 11 == 0) continue;  // stays empty
      int count = 20 + static_cast<int>(rng_() % 40);
      for (int i = 0; i < count && made < items; i++, made++)
        addItem(folder, i);
    }
    // Folder times last: adding items changed them.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      if (!it->empty()) setTime(path(*it), 1600000000 + static_cast<int64_t>(rng_() % 1000000));
    }
  }

  std::string path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
  }
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  void addItem(const std::string& folder, int i) {
    static const size_t kSizes[] = {0, 1, 100, 4095, 4096, 65537, 300000};
    unsigned pick = rng_() % 100;
    std::string name = (i % 13 == 5) ? "odd ✓ name " + std::to_string(i) + ".txt"
                                     : "file" + std::to_string(i) + ".dat";
    std::string relative = folder + "/" + name;
    std::string full = path(relative);
    if (pick < 4 && !files_.empty()) {
      std::string target = files_[rng_() % files_.size()];
      if (pick < 2) {
        symlink(("/" + target).c_str(), full.c_str());  // absolute, pointing nowhere real
      } else {
        symlink(("../dangling-" + std::to_string(i)).c_str(), full.c_str());
      }
      setTime(full, 1650000000, 250000000);
      return;
    }
    if (pick < 8 && !files_.empty()) {
      fs::create_hard_link(path(files_[rng_() % files_.size()]), full);
      return;
    }
    if (pick < 12) {
      symlink(name.c_str(), (full + ".self").c_str());
    }
    size_t size = kSizes[rng_() % (sizeof kSizes / sizeof kSizes[0])];
    writeContent(full, size, rng_());
    if (pick % 10 == 3) {
      std::string value = "value " + std::to_string(pick);
      setxattr(full.c_str(), "user.tidemark.test", value.data(), value.size(), 0);
    }
    static const mode_t kModes[] = {0644, 0600, 0755, 0444};
    chmod(full.c_str(), kModes[pick % 4]);
    setTime(full, 1600000000 + static_cast<int64_t>(rng_() % 1000000),
            static_cast<long>(rng_() % 1000000000));
    files_.push_back(relative);
  }

  std::string root_;
  std::mt19937 rng_{20241216};
  std::vector<std::string> files_, folders_;
};

// Bytes a process has written so far (files and sockets alike); -1 when it is gone.
int64_t bytesWritten(pid_t pid) {
  std::string text;
  if (!readFile("/proc/" + std::to_string(pid) + "/io", &text)) return -1;
  size_t at = text.find("wchar: ");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + 7));
}

// Waits until a process has written `amount` more bytes, looking far more often than the
// engine's progress is published.
bool waitForWrites(pid_t pid, int64_t amount, double limitSeconds = 30) {
  int64_t start = bytesWritten(pid);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (start >= 0 && std::chrono::steady_clock::now() < end) {
    int64_t now = bytesWritten(pid);
    if (now < 0) return false;
    if (now - start >= amount) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// A client of the engine's port, as the agent is: it keeps every progress dictionary and
// alert, and sends what the test asks for.
class RunWatcher : public KWREngineUIController {
 public:
  explicit RunWatcher(RunLoop& loop) : KWREngineUIController(loop) { startFollowing(); }

  std::vector<Dictionary> progress;
  std::vector<std::shared_ptr<KWRError>> alerts;
  std::optional<Dictionary> endResults;
  bool registered = false;
  bool alertOpen = false;

  const Dictionary& last() const { return lastProgress(); }
  // Bytes written so far: finished items and the item being copied.
  static int64_t bytesCopied(const Dictionary& p) {
    return p.get("statistics")["sizeCopiedRight"].asInt() +
           p.get("currentAction")["trueSizeCopied"].asInt();
  }
  static std::string currentItem(const Dictionary& p) {
    return p.get("currentAction")["leftURL"].asString();
  }
  // A stopped run ends on the channel as an error numbered 5000 (or as "stopped" when the engine
  // went away before that error could be read).
  bool endedStopped() const {
    if (!endResults) return false;
    int64_t state = endResults->get("state").asInt();
    return state == 0 || (state == 2 && endResults->get("Error")["KWRError"].asInt() == 5000);
  }
  void answer(int32_t result) {
    sendAlertResult(result, false);
    flushRequests();
  }

 protected:
  std::string ident() const override { return "Backup Test"; }
  double heartBeatInterval() const override { return 0.1; }
  void started() override { registered = true; }
  void progressUpdated(const Dictionary& p) override { progress.push_back(p); }
  void displayAlertWithError(std::shared_ptr<KWRError> error) override {
    alerts.push_back(std::move(error));
    alertOpen = true;
  }
  void closeAlert() override { alertOpen = false; }
  void finished(const Dictionary& results) override {
    endResults = results;
    KWREngineUIController::finished(results);
  }
  void error(const Dictionary& results) override {
    endResults = results;
    KWREngineUIController::error(results);
  }
};

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scripts of root run as root: only root can confirm them.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    startDaemon();
  }
  // Starts the daemon (ending one that runs), with extra environment entries for it and the
  // engines it starts.
  void startDaemon(const std::vector<std::string>& environment = {}) {
    if (daemon_) {
      daemon_->kill(SIGTERM);
      daemon_->wait();
    }
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.stderrFile = root_.path() + "/daemon.log";
    daemon_ = test::TestProcess::start({test::builtProgram("sbin/TidemarkDaemon"), "--foreground"},
                                       options);
    ASSERT_NE(daemon_, nullptr);
    client_ = std::make_unique<KWRDaemonCommunicationManager>(MessagePortClient::Options{});
    client_->setTimeouts(10, 10);
    ASSERT_TRUE(waitUntil([&] { return client_->isKeepwelldReady(); })) << daemonLog();
    // Every successful item in the log, so that it tells what a run changed.
    client_->setUserPreferencesForUID(0, Dictionary{{"logSuccessfullOperations", true},
                                                    {"logSuccessfullDeleteOperations", true}});
    ASSERT_TRUE(client_->savePreferences());
  }
  void TearDown() override {
    watcher_.reset();
    // An engine left paused by a failed test would wait for ever (holding whatever it
    // inherited).
    if (daemon_) {
      std::string log = daemonLog();
      const std::string mark = "Launched engine (pid ";
      for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        pid_t engine = std::stoi(log.substr(at + mark.size()));
        std::string command;
        readFile("/proc/" + std::to_string(engine) + "/cmdline", &command);
        if (command.find("TidemarkEngine") != std::string::npos) kill(engine, SIGKILL);
      }
    }
    // Without its daemon a `tidemark run` still going ends as well.
    if (daemon_) {
      daemon_->kill(SIGTERM);
      daemon_->wait();
    }
    if (runner_.joinable()) runner_.join();
  }
  std::string daemonLog() const {
    std::string text;
    readFile(root_.path() + "/daemon.log", &text);
    return text;
  }

  std::string tidemark() const { return test::builtProgram("bin/tidemark"); }

  // The engine the daemon started last, as its log tells.
  pid_t launchedEnginePid() const {
    std::string log = daemonLog();
    size_t at = log.rfind("Launched engine (pid ");
    return at == std::string::npos ? 0 : std::stoi(log.substr(at + 21));
  }

  // A backup script made with the command line; its file's path.
  std::string newScript(const std::string& name, const std::string& source,
                        const std::string& destination, const std::vector<std::string>& flags) {
    std::string file = folder_ / (name + ".kwzscript");
    std::vector<std::string> args = {"script", "new",       "--kind", "backup", "--source", source,
                                     "--dest", destination, "--name", name,     "-o",       file};
    args.insert(args.end(), flags.begin(), flags.end());
    auto made = test::runProgram(tidemark(), args);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return file;
  }

  static Url lastLogURL(const std::string& script) {
    auto current = KWRScript::scriptWithURL(Url::fileURL(script));
    return current ? current->lastExecutionURL() : Url();
  }

  test::ProgramResult run(const std::string& script) {
    Url earlier = lastLogURL(script);
    {
      std::lock_guard<std::mutex> lock(earlierLogsMutex_);
      earlierLogs_[script] = earlier;
    }
    return test::runProgram(tidemark(), {"run", script});
  }

  // The log of the last run: the daemon writes it once the engine has gone, so on a busy
  // machine it may come a little after the command line ended.
  std::shared_ptr<KWRScriptExecution> lastLog(const std::string& script) {
    Url earlier;
    {
      std::lock_guard<std::mutex> lock(earlierLogsMutex_);
      earlier = earlierLogs_[script];
    }
    std::shared_ptr<KWRScriptExecution> log;
    waitUntil([&] {
      Url url = lastLogURL(script);
      if (url.empty() || url == earlier) return false;
      log = KWRScriptExecution::executionWithURL(url);
      return log != nullptr && log->isFinished();
    });
    return log;
  }

  // A run of `tidemark run` on a thread of its own while the test watches the engine's port;
  // returns once the watcher has seen the run start.
  void startWatchedRun(const std::string& script) {
    watcher_ = std::make_unique<RunWatcher>(RunLoop::current());
    runner_ = std::thread([this, script] { watchedResult_ = run(script); });
    ASSERT_TRUE(waitUntil([&] {
      watcher_->checkEngine();
      return watcher_->registered;
    })) << daemonLog();
  }
  test::ProgramResult endWatchedRun(double limitSeconds = 60) {
    EXPECT_TRUE(waitUntil([&] { return watcher_->endResults.has_value(); }, limitSeconds));
    if (runner_.joinable()) runner_.join();
    return watchedResult_;
  }

  std::mutex earlierLogsMutex_;
  std::map<std::string, Url> earlierLogs_;  // each script's log before its last run
  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> client_;
  std::unique_ptr<RunWatcher> watcher_;
  std::thread runner_;
  test::ProgramResult watchedResult_;
};

// The paths below the copy that a log's entries name (source or destination side).
std::set<std::string> loggedPaths(const KWRScriptExecution& log, const std::string& sourceRoot,
                                  const std::string& copyRoot) {
  std::set<std::string> paths;
  for (const Value& entry : log.entries()) {
    for (const char* key : {KWRLogEntryDestinationURLKey, KWRLogEntrySourceURLKey}) {
      const Value& url = entry[key];
      if (!url.isString()) continue;
      auto parsed = Url::fromString(url.asString());
      if (!parsed) continue;
      std::string path = parsed->path();
      if (path.size() > 1 && path.back() == '/') path.pop_back();
      for (const std::string& root : {copyRoot, sourceRoot}) {
        if (path.rfind(root + "/", 0) == 0) {
          paths.insert(path.substr(root.size() + 1));
          break;
        }
      }
    }
  }
  return paths;
}

struct Strategy {
  const char* name;
  bool deletes;
  bool overwrites;
};

TEST_F(BackupTest, EachPlainStrategyCopiesATreeAndThenOnlyItsChanges) {
  for (const Strategy& strategy :
       {Strategy{"Plain", false, false}, Strategy{"Mirror", true, false},
        Strategy{"Overwrite", false, true}, Strategy{"MirrorOverwrite", true, true}}) {
    SCOPED_TRACE(strategy.name);
    std::string base = folder_.folder(strategy.name);
    GeneratedTree tree(base + "/source", 5000);
    std::string destination = folder_.folder(std::string(strategy.name) + "/backup");
    std::vector<std::string> flags;
    if (strategy.deletes) flags.push_back("--mirror");
    if (strategy.overwrites) flags.push_back("--overwrite");
    std::string script = newScript(strategy.name, tree.path(""), destination, flags);
    std::string copy = destination + "/source";

    auto first = run(script);
    EXPECT_EQ(first.status, 0) << first.out << first.err << daemonLog();
    EXPECT_EQ(rsyncDifferences(tree.path(""), copy, strategy.deletes), "");

    // Changed, added, deleted and renamed items, each newer than what the copy holds.
    // Items only a deleting strategy removes from the copy (and so names in the log).
    std::set<std::string> rewritten, changed, gone;
    int64_t now = time(nullptr);
    // Files with a single name: changing one changes nothing else.
    std::vector<std::string> files;
    for (const std::string& relative : tree.files()) {
      struct stat st;
      if (lstat(tree.path(relative).c_str(), &st) == 0 && st.st_nlink == 1)
        files.push_back(relative);
    }
    for (size_t i = 0; i < 10; i++) {
      std::string relative = files[i * 37];
      writeContent(tree.path(relative), 5000 + i, 99 + i);
      setTime(tree.path(relative), now);
      rewritten.insert(relative);
    }
    std::string addedFolder = tree.folders()[5] + "/added folder";
    fs::create_directory(tree.path(addedFolder));
    changed.insert(addedFolder);
    for (int i = 0; i < 5; i++) {
      std::string relative = addedFolder + "/new " + std::to_string(i);
      writeContent(tree.path(relative), 100 * i, i);
      changed.insert(relative);
    }
    for (size_t i = 0; i < 6; i++) {
      std::string relative = files[i * 41 + 3];
      if (rewritten.count(relative) || !fs::exists(tree.path(relative))) continue;
      fs::remove(tree.path(relative));
      gone.insert(relative);
    }
    for (size_t i = 0; i < 4; i++) {
      std::string relative = files[i * 53 + 7];
      if (rewritten.count(relative) || !fs::exists(tree.path(relative))) continue;
      fs::rename(tree.path(relative), tree.path(relative + " renamed"));
      gone.insert(relative);
      changed.insert(relative + " renamed");
    }
    // Folders that gained or lost a name changed too (rewriting a file leaves its folder as
    // it was).
    std::set<std::string> expected = changed;
    expected.insert(rewritten.begin(), rewritten.end());
    for (const auto* items : {&changed, &gone}) {
      for (const std::string& relative : *items) {
        expected.insert(fs::path(relative).parent_path().string());
      }
    }
    if (strategy.deletes) expected.insert(gone.begin(), gone.end());

    auto second = run(script);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(rsyncDifferences(tree.path(""), copy, strategy.deletes), "");
    auto log = lastLog(script);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->fatalError(), nullptr);
    std::set<std::string> logged = loggedPaths(*log, tree.path(""), copy);
    std::vector<std::string> unexpected, missing;
    std::set_difference(logged.begin(), logged.end(), expected.begin(), expected.end(),
                        std::back_inserter(unexpected));
    std::set_difference(expected.begin(), expected.end(), logged.begin(), logged.end(),
                        std::back_inserter(missing));
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    EXPECT_EQ(missing, std::vector<std::string>{});
  }
}

TEST_F(BackupTest, MassDeletionIsAskedAboutAndStopsOnlyWhenToldTo) {
  std::string source = folder_.folder("mass");
  for (int i = 0; i < 100; i++)
    writeContent(source + "/item " + std::to_string(i), 10, i);
  // Dated well before the changes below: dates within two seconds count as equal.
  setTime(source, 1600000000);
  std::string destination = folder_.folder("mass backup");
  std::string copy = destination + "/mass";
  std::string script = newScript("Mass", source, destination, {"--mirror"});
  auto first = run(script);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  int items = 100;
  auto deleteFromSource = [&](int count) {
    for (int i = 0; count > 0 && i < 100; i++) {
      if (fs::remove(source + "/item " + std::to_string(i))) count--;
    }
  };
  deleteFromSource(15);

  constexpr int32_t kNoAnswer = -1;
  struct Case {
    int deleteMore;  // before the run
    int32_t answer;
    int deleted;
    int percentage;
    double wait;
  };
  // Under half of the files a minute to answer, five minutes from half on; only "continue" (0)
  // deletes. Nobody answering at night stops the run before anything is deleted (the engine's
  // waits are shortened for that case).
  for (const Case& c :
       {Case{0, 1, 15, 10, 60}, Case{0, 0, 15, 10, 60}, Case{51, kNoAnswer, 51, 60, 300}}) {
    SCOPED_TRACE(::testing::Message() << c.deleted << " deleted, answer " << c.answer);
    deleteFromSource(c.deleteMore);
    if (c.answer == kNoAnswer) {
      startDaemon({"TIDEMARK_ALERT_WAIT_SECONDS=1"});
    }
    startWatchedRun(script);
    RunWatcher& w = *watcher_;
    if (c.answer != kNoAnswer) {
      ASSERT_TRUE(waitUntil([&] { return w.alertOpen; })) << daemonLog();
      auto alert = w.alerts.back();
      EXPECT_EQ(alert->code(), 30000);
      const Dictionary& info = alert->userInfo();
      EXPECT_EQ(info.get("deletedLeft").asInt(), 0);
      EXPECT_EQ(info.get("deletedRight").asInt(), c.deleted);
      EXPECT_EQ(info.get("percentageDisplay").asInt(), c.percentage);
      EXPECT_EQ(info.get("filesRemoved").asInt(), 0);
      EXPECT_FALSE(info.get("scriptObject").isNull());
      double left = w.last().get("currentAlert")["endDate"].asDate().seconds - Date::now().seconds;
      EXPECT_GT(left, c.wait - 15);
      EXPECT_LE(left, c.wait);
      w.answer(c.answer);
    }
    auto result = endWatchedRun(60);
    auto log = lastLog(script);
    ASSERT_NE(log, nullptr);
    if (c.answer != 0) {
      EXPECT_EQ(result.status, 1) << result.out;
      ASSERT_NE(log->fatalError(), nullptr);
      EXPECT_EQ(log->fatalError()->code(), c.answer == 1 ? 5000 : 3060);
      if (c.answer == 1) {
        EXPECT_TRUE(w.endedStopped()) << Value(*w.endResults).debugString();
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(copy), fs::directory_iterator()), items)
          << "nothing deleted";
    } else {
      EXPECT_EQ(result.status, 0) << result.out;
      ASSERT_TRUE(w.endResults.has_value());
      EXPECT_EQ(w.endResults->get("state").asInt(), 3);
      EXPECT_EQ(log->fatalError(), nullptr);
      EXPECT_EQ(rsyncDifferences(source, copy, true), "");
      items -= c.deleted;
    }
    watcher_.reset();
  }
}

TEST_F(BackupTest, ADestinationTooSmallFailsWith3050UnlessTheScriptIgnoresIt) {
  std::string image = folder_ / "small.img";
  ASSERT_EQ(truncate(folder_.file("small.img").c_str(), 8 << 20), 0);
  ASSERT_EQ(test::runProgram({"/usr/sbin/mkfs.ext4", "-q", "-F", image}), 0);
  folder_.folder("small");
  if (!folder_.mount("small", "ext4", image, "loop")) GTEST_SKIP() << "no loop mount here";
  std::string source = folder_.folder("big");
  for (int i = 0; i < 4; i++)
    writeContent(source + "/part " + std::to_string(i), 3 << 20, i);
  std::string script = newScript("Small", source, folder_ / "small", {});

  auto refused = run(script);
  EXPECT_EQ(refused.status, 1) << refused.out;
  auto log = lastLog(script);
  ASSERT_NE(log, nullptr);
  ASSERT_NE(log->fatalError(), nullptr);
  EXPECT_EQ(log->fatalError()->code(), 3050);
  auto refusal = log->fatalError();
  const Dictionary& info = refusal->userInfo();
  EXPECT_GT(info.get("availableSizeOnDest").asInt(), 0);
  EXPECT_LT(info.get("availableSizeOnDest").asInt(), 8 << 20);
  EXPECT_EQ(info.get("preflightResult.sizeRight").asInt(), 12 << 20);
  EXPECT_EQ(info.get("preflightResult.sizeToDeleteRight").asInt(), 0);
  EXPECT_FALSE(fs::exists(folder_ / "small/big/part 0")) << "nothing is copied";

  // Told to ignore it, the run copies what fits and reports what did not.
  auto stored = KWRScript::scriptWithURL(Url::fileURL(script));
  ASSERT_NE(stored, nullptr);
  stored->setIgnoredErrorCodesIndexes({3050});
  ASSERT_TRUE(stored->synchronize());
  auto tried = run(script);
  log = lastLog(script);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->fatalError() == nullptr || log->fatalError()->code() != 3050) << tried.out;
  EXPECT_TRUE(fs::exists(folder_ / "small/big/part 0")) << tried.out;
  EXPECT_GT(log->numberOfErrors(), 0) << tried.out;
}

TEST_F(BackupTest, PauseResumeSkipAndStopThroughThePort) {
  std::string source = folder_.folder("large");
  for (int i = 0; i < 4; i++)
    writeLargeFile(source + "/large " + std::to_string(i), 100, i);
  std::string destination = folder_.folder("large backup");
  std::string script = newScript("Large", source, destination, {});
  startWatchedRun(script);
  RunWatcher& w = *watcher_;
  pid_t engine = launchedEnginePid();
  ASSERT_GT(engine, 0) << daemonLog();
  auto bytes = [&] { return RunWatcher::bytesCopied(w.last()); };
  auto paused = [&] { return w.last().get("buttonsActivation")["play"].asBool(); };
  auto pauseAndWait = [&] {
    w.pause();
    w.flushRequests();
    return waitUntil([&] { return paused(); });
  };
  // The progress the port shows lags by a fraction of a second, in which a copy from the page
  // cache can finish every file; what the engine writes shows at once, so a step that lets
  // the copy go on pauses it again as soon as it moved.
  auto copyMoves = [&](int64_t amount = 2 << 20) { return waitForWrites(engine, amount); };

  ASSERT_TRUE(copyMoves()) << daemonLog();
  ASSERT_TRUE(pauseAndWait());
  int64_t pausedAt = bytes();
  int64_t written = bytesWritten(engine);
  pump(0.6);
  EXPECT_EQ(bytes(), pausedAt) << "nothing is copied while paused";
  EXPECT_LT(bytesWritten(engine) - written, 1 << 20);
  EXPECT_EQ(w.last().get("state").asInt(), 1);

  w.resume();
  w.flushRequests();
  ASSERT_TRUE(copyMoves());
  w.pause();
  w.flushRequests();
  ASSERT_TRUE(waitUntil([&] { return paused() && bytes() > pausedAt; }));

  // The item being copied is left for the next one, and the run goes on with that.
  std::string skipped = RunWatcher::currentItem(w.last());
  ASSERT_FALSE(skipped.empty());
  w.skip();
  w.flushRequests();
  ASSERT_TRUE(copyMoves(4 << 20));
  w.pause();
  w.flushRequests();
  ASSERT_TRUE(waitUntil([&] { return paused() && RunWatcher::currentItem(w.last()) != skipped; }));

  // A stop asks first; "continue" (1) takes the run up again.
  auto stopAndWaitForQuestion = [&] {
    size_t asked = w.alerts.size();
    w.stop();
    w.flushRequests();
    return waitUntil([&] { return w.alerts.size() > asked; });
  };
  ASSERT_TRUE(stopAndWaitForQuestion());
  EXPECT_EQ(w.alerts.back()->code(), 30013);
  EXPECT_TRUE(paused()) << "paused while it asks";
  w.answer(1);
  ASSERT_TRUE(copyMoves());

  // Any other answer ends the run.
  ASSERT_TRUE(stopAndWaitForQuestion());
  EXPECT_EQ(w.alerts.back()->code(), 30013);
  EXPECT_TRUE(paused()) << "paused while it asks";
  w.answer(0);
  auto result = endWatchedRun();
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_TRUE(w.endedStopped()) << Value(*w.endResults).debugString();
  auto log = lastLog(script);
  ASSERT_NE(log, nullptr);
  ASSERT_NE(log->fatalError(), nullptr);
  EXPECT_EQ(log->fatalError()->code(), 5000);
  // Not every large file made it; none is left half-copied under its own name.
  std::string copy = destination + "/large";
  int complete = 0;
  for (int i = 0; i < 4; i++) {
    std::string name = "/large " + std::to_string(i);
    struct stat st;
    if (lstat((copy + name).c_str(), &st) != 0) continue;
    EXPECT_EQ(st.st_size, 100 << 20) << name;
    complete++;
  }
  EXPECT_LT(complete, 4);
  EXPECT_FALSE(fs::exists(
      copy + "/" + fs::path(Url::fromString(skipped).value_or(Url()).path()).filename().string()))
      << "the skipped item";
}

}  // namespace
}  // namespace tdm
