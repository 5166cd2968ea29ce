// Seeing a run before and after: `tidemark run --dry-run` and `--review` against a private
// daemon, and the itemised `tidemark logs --last`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/PrivateDaemon.h"
#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TestProcess.h"
#include "common/TestUsers.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/LogItem.h"
#include "support/Url.h"

extern char** environ;

namespace tdm {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

// Every item below a folder (the folder too) with what a change to it would alter: contents,
// type, mode, owner, size, link count, inode, modification and change times. Access times are
// left out: reading is not changing.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  auto describe = [&](const std::string& path, const std::string& relative) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    std::ostringstream text;
    text << st.st_mode << " " << st.st_uid << ":" << st.st_gid << " " << st.st_size << " "
         << st.st_nlink << " " << st.st_ino << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
         << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      std::string bytes;
      readFile(path, &bytes);
      text << " " << std::hash<std::string>{}(bytes);
    } else if (S_ISLNK(st.st_mode)) {
      text << " -> " << fs::read_symlink(path).string();
    }
    items[relative] = text.str();
  };
  describe(root, ".");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    describe(entry.path().string(), fs::relative(entry.path(), root).string());
  }
  return items;
}

// (code, path below root) of each item line of a plan or log, in order.
std::vector<std::pair<std::string, std::string>> itemsIn(const std::string& output,
                                                         const std::string& root) {
  std::vector<std::pair<std::string, std::string>> items;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(root + "/");
    if (line.size() < 4 || line[3] != ' ' || (line[0] != '>' && line[0] != '<') ||
        at == std::string::npos) {
      continue;
    }
    items.emplace_back(line.substr(0, 3), line.substr(at + root.size() + 1));
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> itemsIn(const KWRScriptExecution& log,
                                                         const std::string& root) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const Value& entry : log.entries()) {
    LogItem item = LogItem::fromEntry(entry);
    if (item.code[2] == 't') continue;  // folder dates, put back after every folder
    if (item.path.rfind(root + "/", 0) == 0) {
      items.emplace_back(item.code, item.path.substr(root.size() + 1));
    }
  }
  return items;
}

// `tidemark ARGS` with `input` on its standard input (a pipe, closed after it).
test::ProgramResult runWithInput(const std::vector<std::string>& args, const std::string& input) {
  std::string out = fs::temp_directory_path() / ("tdm-plan-out-" + std::to_string(getpid()));
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {test::builtProgram("bin/tidemark")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv)
    raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  test::ProgramResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  readFile(out, &result.out);
  unlink(out.c_str());
  return result;
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    daemon_ = std::make_unique<test::PrivateDaemon>();
    ASSERT_TRUE(daemon_->ready()) << daemonLog();
    // Every item in the log, so that it tells the order a run took.
    daemon_->client().setUserPreferencesForUID(
        0,
        Dictionary{{"logSuccessfullOperations", true}, {"logSuccessfullDeleteOperations", true}});
    ASSERT_TRUE(daemon_->client().savePreferences());
  }
  std::string daemonLog() const { return daemon_ ? daemon_->log() : ""; }
  std::string tidemark() const { return test::builtProgram("bin/tidemark"); }

  // A mirrored backup of source into destination, made and run once: the copy is complete.
  std::string backedUpScript(const std::string& source, const std::string& destination) {
    std::string file = folder_ / "Plan.kwzscript";
    auto made =
        test::runProgram(tidemark(), {"script", "new", "--kind", "backup", "--source", source,
                                      "--dest", destination, "--mirror", "-o", file});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    auto first = test::runProgram(tidemark(), {"run", file});
    EXPECT_EQ(first.status, 0) << first.out << first.err << daemonLog();
    return file;
  }

  // A source with one item of each kind of change against its backup, which lies in
  // <destination>/source.
  void changeEverything(const std::string& source) {
    folder_.file("source/changed.txt", "new contents, longer than before");
    chmod((source + "/mode.txt").c_str(), 0600);
    fs::remove(source + "/old.txt");
    fs::remove_all(source + "/olddir");
    folder_.file("source/new.txt", "new");
    folder_.folder("source/newdir");
    folder_.file("source/newdir/inner.txt", "inner");
    folder_.symlink("source/link", "new.txt");
    folder_.file("source/hl1", "linked twice");
    fs::create_hard_link(source + "/hl1", source + "/hl2");
  }

  void makeBase() {
    folder_.folder("source");
    folder_.file("source/changed.txt", "old");
    folder_.file("source/mode.txt", "mode");
    folder_.file("source/keep.txt", "keep");
    folder_.file("source/old.txt", "old file");
    folder_.folder("source/olddir");
    folder_.file("source/olddir/x", "x");
    // Enough unchanged files that the deletions are no mass deletion to ask about.
    folder_.folder("source/same");
    for (int i = 0; i < 30; i++)
      folder_.file("source/same/" + std::to_string(i), "same");
    folder_.folder("backup");
  }

  test::ScratchFolder folder_;
  std::unique_ptr<test::PrivateDaemon> daemon_;
};

TEST_F(PlanTest, DryRunListsExactlyTheChangesInRunOrderAndChangesNothing) {
  makeBase();
  std::string source = folder_ / "source", backup = folder_ / "backup";
  std::string script = backedUpScript(source, backup);
  changeEverything(source);
  std::string copy = backup + "/source";
  auto before = snapshot(backup);
  // The engine's temporary folders, one per user, beside its output files in tmp.
  auto temporaryFolders = [&] {
    std::map<std::string, std::string> found;
    std::string tmp = daemon_->root().path() + "/tmp";
    if (!fs::exists(tmp)) return found;
    for (const auto& [path, description] : snapshot(tmp)) {
      if (path.rfind("TDMTemp", 0) == 0) found[path] = description;
    }
    return found;
  };
  auto temporaryBefore = temporaryFolders();

  auto dry = test::runProgram(tidemark(), {"run", "--dry-run", script});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err << daemonLog();
  EXPECT_EQ(snapshot(backup), before) << "the dry run changed the destination";
  EXPECT_EQ(temporaryFolders(), temporaryBefore)
      << "the dry run made or changed a temporary folder";
  auto planned = itemsIn(dry.out, copy);
  using Items = std::multiset<std::pair<std::string, std::string>>;
  Items expected = {
      {">f-", "old.txt"},  {">f-", "olddir/x"}, {">d-", "olddir"}, {">fc", "changed.txt"},
      {">fa", "mode.txt"}, {">f+", "new.txt"},  {">d+", "newdir"}, {">f+", "newdir/inner.txt"},
      {">L+", "link"},     {">f+", "hl1"},      {">fh", "hl2"}};
  EXPECT_EQ(Items(planned.begin(), planned.end()), expected) << dry.out;
  EXPECT_NE(dry.out.find("To copy: "), std::string::npos) << dry.out;

  auto json = test::runProgram(tidemark(), {"run", "--dry-run", "--json", script});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'),
            static_cast<long>(planned.size()) + 1)
      << json.out;
  EXPECT_NE(json.out.find("\"totals\""), std::string::npos) << json.out;

  // A dry run's log says what it was; the real run then does exactly the plan, in its order.
  auto dryLog = test::runProgram(tidemark(), {"logs", "--last", script});
  EXPECT_NE(dryLog.out.find("Dry run"), std::string::npos) << dryLog.out;
  auto real = test::runProgram(tidemark(), {"run", script});
  EXPECT_EQ(real.status, 0) << real.out << real.err;
  auto current = KWRScript::scriptWithURL(Url::fileURL(script));
  ASSERT_NE(current, nullptr);
  auto log = KWRScriptExecution::executionWithURL(current->lastExecutionURL());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(itemsIn(*log, copy), planned);
}

TEST_F(PlanTest, ReviewLeavesDisabledItemsAloneAndAStopChangesNothing) {
  makeBase();
  std::string source = folder_ / "source", backup = folder_ / "backup";
  std::string script = backedUpScript(source, backup);
  changeEverything(source);
  std::string copy = backup + "/source";

  // A run (unlike a dry run) asks the destination's volume what it keeps before comparing,
  // with a probe folder that changes the times of the destination folder itself.
  auto items = [&] {
    auto all = snapshot(backup);
    all.erase(".");
    return all;
  };
  auto before = items();
  auto stopped = runWithInput({"run", "--review", script}, "s\n");
  EXPECT_NE(stopped.status, 0) << stopped.out;
  EXPECT_NE(stopped.out.find(copy + "/old.txt"), std::string::npos) << "the plan was shown";
  EXPECT_EQ(items(), before) << stopped.out;

  ASSERT_TRUE(waitUntil([&] { return daemon_->client().canRunAScriptNow(); }));
  auto reviewed = runWithInput({"run", "--review", script},
                               "d " + copy + "/old.txt\nd " + copy + "/new.txt\nc\n");
  EXPECT_EQ(reviewed.status, 0) << reviewed.out << daemonLog();
  EXPECT_TRUE(fs::exists(copy + "/old.txt")) << reviewed.out;
  EXPECT_FALSE(fs::exists(copy + "/new.txt")) << reviewed.out;
  // Everything else was done.
  EXPECT_FALSE(fs::exists(copy + "/olddir"));
  EXPECT_TRUE(fs::exists(copy + "/newdir/inner.txt"));
  EXPECT_TRUE(fs::is_symlink(copy + "/link"));
  std::string changed;
  readFile(copy + "/changed.txt", &changed);
  EXPECT_EQ(changed, "new contents, longer than before");
  EXPECT_EQ(fs::status(copy + "/mode.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A run with two failing items as their owner meets them: a file the owner may not read, and
// a destination file made immutable. `logs --errors` lists those two with their texts.
TEST_F(PlanTest, LogsListFailedItemsFirstWithTheirErrors) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs a test user";
  chmod(folder_.path().c_str(), 0755);
  folder_.folder("source");
  folder_.file("source/ok.txt", "fine");
  folder_.file("source/locked.txt", "v1");
  folder_.file("source/secret.txt", "root's");
  folder_.folder("backup");
  for (const char* item : {"source", "source/ok.txt", "source/locked.txt", "backup"})
    ASSERT_EQ(chown((folder_ / item).c_str(), user->uid, user->gid), 0);
  chmod((folder_ / "source/secret.txt").c_str(), 0600);  // root's, unreadable by the user

  std::string file = folder_.folder("scripts") + "/Logs.kwzscript";
  ASSERT_EQ(chown((folder_ / "scripts").c_str(), user->uid, user->gid), 0);
  auto asUser = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tidemark()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::TestProcess::Options options;
    options.environment = {daemon_->root().environmentEntry()};
    options.uid = user->uid;
    auto process = test::TestProcess::start(argv, options);
    std::string out;
    while (auto line = process->readLine(60))
      out += *line + "\n";
    return std::make_pair(out, process->wait());
  };
  auto [made, madeStatus] = asUser({"script", "new", "--kind", "backup", "--source",
                                    folder_ / "source", "--dest", folder_ / "backup", "-o", file});
  ASSERT_EQ(madeStatus, 0) << made;
  asUser({"run", file});
  std::string copy = folder_ / "backup/source";
  ASSERT_TRUE(fs::exists(copy + "/locked.txt")) << daemonLog();
  folder_.file("source/locked.txt", "version two");
  ASSERT_EQ(test::runProgram("/usr/bin/chattr", {"+i", copy + "/locked.txt"}).status, 0);

  auto [run, runStatus] = asUser({"run", file});
  EXPECT_NE(runStatus, 0) << run;
  auto [errors, errorsStatus] = asUser({"logs", "--last", "--errors", file});
  EXPECT_EQ(errorsStatus, 0) << errors;
  std::vector<std::string> failed;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    Error ", 0) == 0) failed.push_back(line);
  }
  EXPECT_EQ(failed.size(), 2u) << errors;
  EXPECT_NE(errors.find(copy + "/locked.txt"), std::string::npos) << errors;
  EXPECT_NE(errors.find("secret.txt"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("ok.txt"), std::string::npos) << errors;
  test::runProgram("/usr/bin/chattr", {"-i", copy + "/locked.txt"});
}

}  // namespace
}  // namespace tdm
