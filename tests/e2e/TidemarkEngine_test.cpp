// The engine program's start-up, run as a real process against a stand-in daemon port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/FakeDaemon.h"
#include "common/RunProgram.h"
#include "common/TempRoot.h"
#include "common/TestUsers.h"
#include "support/Archive.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Paths.h"

namespace tdm::test {
namespace {

namespace fs = std::filesystem;

class EngineProgramTest : public ::testing::Test {
 protected:
  ProgramResult engine(const std::vector<std::string>& args) {
    return runProgram(builtProgram("libexec/tidemark/TidemarkEngine"), args,
                      {.folder = "", .environment = {"TIDEMARK_DAEMON_WAIT_SECONDS=0.05"}});
  }

  // A valid backup script saved under the root, owned by uid, with the mode given.
  std::string saveScript(const std::string& name, uid_t uid, bool asRoot = false,
                         mode_t mode = 0644) {
    fs::create_directories(root_.path() + "/data/source");
    fs::create_directories(root_.path() + "/data/destination");
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    script->setRunAsRoot(asRoot);
    script->setSources({KWRLocalFileSystemObject::withPath(root_.path() + "/data/source")});
    script->setDestination(KWRLocalFileSystemObject::withPath(root_.path() + "/data/destination"));
    std::string folder = paths::defaultScriptsFolder(0);
    fs::create_directories(folder);
    std::string path = folder + "/" + name + ".kwzscript";
    EXPECT_TRUE(script->writeToURL(Url::fileURL(path)));
    EXPECT_EQ(chown(path.c_str(), uid, uid), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  TempRoot root_;
};

TEST_F(EngineProgramTest, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{}, "", "TidemarkEngine: bad usage\n"},
      {{"-x", "1"}, "bad usage", ""},
      {{"-l"}, "bad usage", ""},
      {{"-t"}, "bad usage", ""},
      {{"-l", "/x", "extra", "-z"}, "bad usage", ""},
  };
  for (const auto& c : cases) {
    ProgramResult result = engine(c.args);
    EXPECT_EQ(result.status, 1) << c.args.size();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(EngineProgramTest, GivesUpAfterThreeWaitsForADaemonThatNeverAnswers) {
  FakeDaemon daemon({{KWRDaemonMessagePing, "not yet"}});
  ProgramResult result = engine({"-l", "/nonexistent.kwzscript"});
  EXPECT_EQ(result.status, 1);
  // One ask, then one after each of the three waits.
  EXPECT_EQ(daemon.requestsWithIdentifier(KWRDaemonMessagePing).size(), 4u);
  EXPECT_EQ(engine({"-l", "/nonexistent.kwzscript"}).status, 1);  // no daemon at all
}

TEST_F(EngineProgramTest, UnknownScriptIsReportedAndRestoreModeIgnoresTheScript) {
  FakeDaemon daemon({{KWRDaemonMessagePing, "pong"}});
  ProgramResult missing = engine({"-n", "No Such Script"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Cannot load this script"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("This script cannot be loaded by Tidemark"), std::string::npos);
  EXPECT_NE(missing.err.find("Cannot load script"), std::string::npos);

  // The restore server does not exist yet: saying so is a failure, not a success.
  ProgramResult restore = engine({"-r", "1", "-l", "/nonexistent.kwzscript"});
  EXPECT_EQ(restore.status, 1);
  EXPECT_NE(restore.err.find("Cannot start the restore server"), std::string::npos) << restore.err;
  EXPECT_EQ(restore.err.find("Cannot load"), std::string::npos);
  EXPECT_TRUE(daemon.requestsWithIdentifier(KWRDaemonMessageStartScript).empty());
}

// Started by hand as root, the engine keeps root only for a document that root owns and nobody
// else can change: anyone who can write a document could otherwise ask for root in it.
TEST_F(EngineProgramTest, RunsAsTheScriptOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto user = ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  FakeDaemon daemon({{KWRDaemonMessagePing, "pong"}});
  struct Case {
    std::string name;
    uid_t owner;
    bool asRoot;
    mode_t mode;
    uid_t expected;
    bool unknownOwner;
  } cases[] = {
      {"Owned", user->uid, false, 0644, user->uid, false},
      {"RootOwned", 0, false, 0644, 4294967294u, true},
      {"AsRoot", 0, true, 0644, 0, false},
      {"UsersAsRoot", user->uid, true, 0644, user->uid, false},
      {"WritableAsRoot", 0, true, 0666, 4294967294u, false},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    std::string path = saveScript(c.name, c.owner, c.asRoot, c.mode);
    // Found by name among the registered scripts, as the daemon's "-n" launches do.
    ProgramResult result = engine({"-n", c.name});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find("Cannot find script UID info") != std::string::npos, c.unknownOwner)
        << result.err;
    auto started = daemon.requestsWithIdentifier(KWRDaemonMessageStartScript);
    ASSERT_EQ(started.size(), seen + 1) << c.name;
    EXPECT_EQ(started.back().senderUID, c.expected) << c.name;
    seen++;
    fs::remove(path);
  }

  // A link to a document of root's is not read as root.
  std::string target = saveScript("Target", 0, true);
  std::string link = paths::defaultScriptsFolder(0) + "/Link.kwzscript";
  fs::create_symlink(target, link);
  ProgramResult linked = engine({"-l", link});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("is a symbolic link"), std::string::npos) << linked.err;
  EXPECT_EQ(daemon.requestsWithIdentifier(KWRDaemonMessageStartScript).size(), seen);
}

// A later "-c" turns a preview off; a preview asked for last fails the run with 1050 and
// compares nothing.
TEST_F(EngineProgramTest, PreviewOptionOrderDecidesWhetherTheRunHappens) {
  uid_t owner = geteuid();
  if (owner == 0) {
    auto user = ensureTestUser();
    if (!user) GTEST_SKIP() << "no test user";
    owner = user->uid;
  }
  FakeDaemon daemon({{KWRDaemonMessagePing, "pong"}});
  std::string path = saveScript("Preview", owner);
  std::string data = root_.path() + "/data";
  fs::create_directories(data + "/source/folder");
  std::ofstream(data + "/source/folder/file") << "content";
  for (const std::string& item : {data + "/source", data + "/source/folder",
                                  data + "/source/folder/file", data + "/destination"}) {
    ASSERT_EQ(chown(item.c_str(), owner, owner), 0) << item;
  }
  struct Case {
    std::vector<std::string> options;
    int64_t error;  // 0: none
    bool copied;
  } cases[] = {
      {{"-s", "1", "-c", "1"}, 0, true},
      {{"-c", "1", "-s", "1"}, 1050, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(data + "/destination/source");
    std::vector<std::string> args = {"-l", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramResult result = engine(args);
    EXPECT_EQ(result.status, 0) << result.err;
    auto ended = daemon.requestsWithIdentifier(KWRDaemonMessageStopScriptWithResults);
    ASSERT_FALSE(ended.empty()) << result.err;
    const Value& error = ended.back().argument["Error"];
    int64_t code = error.isNull() ? 0 : decodeObjectAs<KWRError>(error)->code();
    EXPECT_EQ(code, c.error) << c.options[0];
    EXPECT_EQ(fs::exists(data + "/destination/source/folder/file"), c.copied) << c.options[0];
  }
}

// A run by a user meets an item that user may not read: it is neither copied nor silently
// passed over, but logged and counted apart from the errors.
TEST_F(EngineProgramTest, ItemsTheOwnerCannotReadAreReported) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto user = ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  FakeDaemon daemon({{KWRDaemonMessagePing, "pong"}});
  std::string path = saveScript("Shared", user->uid);
  std::string data = root_.path() + "/data";
  std::ofstream(data + "/source/mine") << "mine";
  std::ofstream(data + "/source/secret") << "not yours";
  for (const std::string& item : {data + "/source", data + "/source/mine", data + "/destination"})
    ASSERT_EQ(chown(item.c_str(), user->uid, user->gid), 0) << item;
  ASSERT_EQ(chmod((data + "/source/secret").c_str(), 0600), 0);

  ProgramResult result = engine({"-l", path});
  EXPECT_EQ(result.status, 0) << result.err;
  auto ended = daemon.requestsWithIdentifier(KWRDaemonMessageStopScriptWithResults);
  ASSERT_FALSE(ended.empty()) << result.err;
  const Value& results = ended.back().argument;
  EXPECT_TRUE(results["Error"].isNull());
  EXPECT_EQ(results["unreadableItems"].asInt(), 1);
  int64_t errors = 0;
  for (const char* counters : {"errorDoneOnFile", "errorDoneOnDirectories"}) {
    for (const auto& [kind, count] : results[counters].asDictionary())
      errors += count.asInt();
  }
  EXPECT_EQ(errors, 0);
  int reported = 0;
  for (const auto& request : daemon.requestsWithIdentifier(KWRDaemonMessageAddLogEntry)) {
    const Value& error = request.argument[KWRLogEntryErrorKey];
    if (!error.isNull() && decodeObjectAs<KWRError>(error)->code() == 13003) reported++;
  }
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(fs::exists(data + "/destination/source/mine"));
  EXPECT_FALSE(fs::exists(data + "/destination/source/secret"));
}

}  // namespace
}  // namespace tdm::test
