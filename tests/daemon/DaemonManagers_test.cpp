// The daemon's managers inside the test process, on the main run loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "daemon/DaemonProcess.h"
#include "daemon/KWRDaemonLogsManager.h"
#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonMessages.h"
#include "support/KeyedMessagePayload.h"
#include "support/MPUtilities.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

namespace tdm {
namespace {

// Runs the main loop until done() or the limit; answers done().
bool pumpUntil(const std::function<bool()>& done, double limitSeconds = 10) {
  // done() is checked before each pass, and each pass runs the main loop for at most 50 ms. done()
  // is asked once more at the end, so a condition met on the last pass counts even after the
  // limit.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    RunLoop::main().runOnce(0.05);
  }
  return done();
}

void pumpFor(double seconds) {
  // The condition never holds, so this runs the loop for the whole time; the result is ignored.
  pumpUntil([] { return false; }, seconds);
}

// SetUp creates the daemon's managers and TearDown destroys them, so manager state does not carry
// from one test to the next. root_ and folder_ are made before SetUp and destroyed after TearDown.
class DaemonManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // An assertion in SetUp stops the test, printing the error text.
    ASSERT_TRUE(DaemonProcess::createManagers(&error)) << error;
    // These raw pointers are valid only until destroyAllManagersForTesting runs in TearDown.
    preferences_ = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
    logs_ = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>();
    // The first announcement after start.
    pumpFor(1.2);
  }
  void TearDown() override {
    KWRDaemonScriptEngine::destroySharedInstanceForTesting();
    KWRDaemonManager::destroyAllManagersForTesting();
  }

  // Writes a new backup script with the given name to file, then loads it back from that path, so
  // tests work with the stored copy. A failed write is an EXPECT failure and does not stop the
  // test.
  std::shared_ptr<KWRScript> savedScript(const std::string& file, const std::string& name) {
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    std::string error;
    EXPECT_TRUE(script->writeToURL(Url::fileURL(file), &error)) << error;
    return KWRScript::scriptWithPath(file);
  }

  test::TempRoot root_;
  test::ScratchFolder folder_;
  KWRDaemonPreferencesManager* preferences_ = nullptr;
  KWRDaemonLogsManager* logs_ = nullptr;
};

TEST_F(DaemonManagersTest, TheAbstractManagerHasNoInstance) {
  try {
    // Asking for the abstract base must throw logic_error with exactly this message, while a
    // concrete type gives the same object SetUp got from existingInstance.
    KWRDaemonManager::sharedInstance<KWRDaemonManager>();
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Not valid to request the abstract singleton.");
  }
  EXPECT_EQ(KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>(), preferences_);
}

TEST_F(DaemonManagersTest, HandlersAreReplacedAndAnswerOnlyWithAValue) {
  auto* port = KWRDaemonManager::existingInstance<KWRDaemonMessagePortManager>();
  ASSERT_NE(port, nullptr);
  PeerCredentials root{0, 0, getpid()};
  std::vector<Value> seen;
  port->setObserver(KWRDaemonMessagePreferences, [&](const Value& argument) {
    seen.push_back(argument);
    // An empty Value as the answer makes processMessageWithIdentifier give no reply (nullopt).
    return Value();
  });
  // A payload that is not a keyed archive reaches the handler as no argument.
  EXPECT_EQ(port->processMessageWithIdentifier(KWRDaemonMessagePreferences, "garbage", root),
            std::nullopt);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].isNull());
  // A second observer for the same identifier replaces the first. Its answer comes back as a keyed
  // payload that decodeKeyedPayload turns back into the Value.
  port->setObserver(KWRDaemonMessagePreferences, [](const Value&) { return Value("second"); });
  auto reply = port->processMessageWithIdentifier(KWRDaemonMessagePreferences, "", root);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(decodeKeyedPayload(*reply).value_or(Value()), Value("second"));
  EXPECT_EQ(seen.size(), 1u) << "the first handler is gone";
  // An identifier with no observer gives nullopt.
  EXPECT_EQ(port->processMessageWithIdentifier(4242, "", root), std::nullopt);

  // This handler answers nullopt for a null header. The "short" payload below checks that bytes
  // too few for a header get no reply.
  port->setLegacyObserver(4243,
                          [](const NVMessagePortHeader* header) -> std::optional<std::string> {
                            if (header == nullptr) return std::nullopt;
                            return MPUtilities::initMPReplyToUInt32Value(*header, 1);
                          });
  // The reply is expected to swap the two endpoints: the 7 and 9 given here come back as receiver
  // 7 and sender 9, with command 3 kept.
  auto legacy = port->processMessageWithIdentifier(
      4243, MPUtilities::initMPWithSender(7, 9, 3, 0, nullptr), root);
  ASSERT_TRUE(legacy.has_value());
  NVMessagePortHeader answer;
  ASSERT_TRUE(NVMessagePortDataDecapsulate(*legacy, &answer));
  EXPECT_EQ(answer.sender, 9u);
  EXPECT_EQ(answer.receiver, 7u);
  EXPECT_EQ(answer.command, 3u);
  EXPECT_EQ(port->processMessageWithIdentifier(4243, "short", root), std::nullopt);
}

// Three quick changes for user 501 must give one in-process observer call and one distributed
// notification. Its plist data must hold the last value (3), with Password and Login removed from
// the mail settings.
TEST_F(DaemonManagersTest, ABurstOfChangesIsAnnouncedOnceAndCarriesNoCredentials) {
  DistributedNotificationCenter center(RunLoop::main());
  std::vector<Notification> received;
  center.addObserver(KWRDaemonPreferencesDidUpdateNotificationName,
                     [&](const Notification& n) { received.push_back(n); });
  int inProcess = 0;
  auto token = preferences_->addObserver([&] { inProcess++; });

  Dictionary mail{{"Login", "ann"}, {"Password", "c2VjcmV0"}, {"Server", "smtp.example"}};
  for (int i = 1; i <= 3; i++) {
    preferences_->setPreferencesForUser(
        501, Dictionary{{"numberOfLogsToKeep", i}, {"mailSettings", mail}});
  }
  // After the first notification, the loop runs 1.5 s longer so that any second announcement from
  // the burst would arrive and fail the count.
  ASSERT_TRUE(pumpUntil([&] { return !received.empty(); }));
  pumpFor(1.5);
  preferences_->removeObserver(token);
  EXPECT_EQ(inProcess, 1);
  ASSERT_EQ(received.size(), 1u);
  auto document = plist::parse(received[0].userInfo.get("data").asData());
  ASSERT_TRUE(document.has_value());
  const Value& record = (*document)["users"]["501"];
  EXPECT_EQ(record["numberOfLogsToKeep"].asInt(), 3);
  EXPECT_EQ(record["mailSettings"]["Server"].asString(), "smtp.example");
  EXPECT_FALSE(record["mailSettings"].has("Password"));
  EXPECT_FALSE(record["mailSettings"].has("Login"));
  EXPECT_TRUE(preferences_->preferencesForUser(501).get("mailSettings").has("Password"))
      << "only the announcement leaves them out";
}

// A regular file where the preferences folder belongs must be replaced by a folder when flushing,
// and the preferences file must be written with mode 0600.
TEST_F(DaemonManagersTest, SavingReplacesANonFolderAndKeepsTheFilePrivate) {
  std::string folder = paths::preferencesFolder();
  // Only the parent is created; the folder path itself is then removed and filled with a plain
  // file.
  ASSERT_TRUE(makeDirectories(folder.substr(0, folder.rfind('/'))));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ASSERT_TRUE(writeFileAtomically(folder, "not a folder"));

  preferences_->setPreferencesForUser(501, Dictionary{{"numberOfLogsToKeep", 7}});
  preferences_->flush();

  struct stat st;
  // lstat is used so that a symbolic link to a folder would not pass as a folder.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat(paths::preferencesFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto stored = plist::readFile(paths::preferencesFile());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["users"]["501"]["numberOfLogsToKeep"].asInt(), 7);
}

TEST_F(DaemonManagersTest, ClientsOtherThanRootSeeAndChangeTheirOwnRecordOnly) {
  Dictionary document{
      {"users", Dictionary{{"1234", Dictionary{{"numberOfLogsToKeep", 1}}},
                           {"5678", Dictionary{{"mailSettings", Dictionary{{"Password", "x"}}}}}}},
      {"nextScheduledCheckUpdate", Date::now()}};
  // A peer with uid 1234 must see only its own user record plus the top-level keys, while uid 0
  // sees the document unchanged.
  preferences_->setPreferences(document);

  Dictionary seen = preferences_->preferencesForPeer(1234);
  EXPECT_TRUE(seen.get("users").has("1234"));
  EXPECT_FALSE(seen.get("users").has("5678"));
  EXPECT_TRUE(seen.has("nextScheduledCheckUpdate"));
  EXPECT_EQ(Value(preferences_->preferencesForPeer(0)), Value(document));

  // The peer sends its own record changed and an empty record for 5678. Only its own record is
  // applied, so 5678 keeps its password and the top-level keys stay.
  Dictionary sent{{"users", Dictionary{{"1234", Dictionary{{"numberOfLogsToKeep", 9}}},
                                       {"5678", Dictionary{}}}}};
  preferences_->setPreferencesFromPeer(sent, 1234);
  EXPECT_EQ(preferences_->preferencesForUser(1234).get("numberOfLogsToKeep").asInt(), 9);
  EXPECT_TRUE(preferences_->preferencesForUser(5678).get("mailSettings").has("Password"));
  EXPECT_TRUE(preferences_->preferences().has("nextScheduledCheckUpdate"));
}

TEST_F(DaemonManagersTest, AUsersMailCredentialsGoInButNeverComeBackOut) {
  // Password (as Data) and Login are removed from what the peer reads. Sending that stripped
  // record back must not erase them, so the stored mail settings still equal this dictionary.
  Dictionary mail{{"Login", "ann"}, {"Password", Data{"secret"}}, {"Host Name", "smtp.example"}};
  preferences_->setPreferencesForUser(1234, Dictionary{{"mailSettings", mail}});
  Dictionary seen = preferences_->preferencesForPeer(1234);
  Value record = seen.get("users")["1234"];
  EXPECT_EQ(record["mailSettings"]["Host Name"].asString(), "smtp.example");
  EXPECT_FALSE(record["mailSettings"].has("Password"));
  EXPECT_FALSE(record["mailSettings"].has("Login"));
  // The record sent back as it came (with another change) keeps what is stored.
  record.mutableDictionary().set("numberOfLogsToKeep", 4);
  preferences_->setPreferencesFromPeer(Dictionary{{"users", Dictionary{{"1234", record}}}}, 1234);
  Dictionary stored = preferences_->preferencesForUser(1234);
  EXPECT_EQ(stored.get("numberOfLogsToKeep").asInt(), 4);
  EXPECT_EQ(Value(stored.get("mailSettings")), Value(mail));
}

TEST_F(DaemonManagersTest, ScriptListFollowsRegisteredFoldersOnly) {
  std::string scripts = folder_.folder("scripts");
  std::string elsewhere = folder_.folder("elsewhere");
  savedScript(scripts + "/A.kwzscript", "A");
  savedScript(scripts + "/.hidden.kwzscript", "Hidden");
  // Only scripts in folders listed in user 0's registeredScriptPaths are listed, and the file
  // whose name starts with a dot is not.
  preferences_->setPreferencesForUser(0, Dictionary{{"registeredScriptPaths", Array{scripts}}});
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& s : preferences_->allScripts())
      out.push_back(s->name());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"A"});

  // A script-updated notice names the file as a file URL and carries the sender's pid.
  auto notice = [](const std::string& path, pid_t pid) {
    Notification n;
    n.name = KWRScriptUpdatedDistributedNotificationName;
    n.object = Url::fileURL(path).absoluteString();
    n.userInfo.set("pid", static_cast<int64_t>(pid));
    return n;
  };
  savedScript(scripts + "/B.kwzscript", "B");
  // A notice carrying this process's pid is ignored, so B stays unlisted until the same notice
  // arrives with another pid.
  preferences_->updateAScript(notice(scripts + "/B.kwzscript", getpid()));
  EXPECT_EQ(names(), std::vector<std::string>{"A"}) << "our own save";
  preferences_->updateAScript(notice(scripts + "/B.kwzscript", getpid() + 1));
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
  savedScript(elsewhere + "/C.kwzscript", "C");
  preferences_->updateAScript(notice(elsewhere + "/C.kwzscript", getpid() + 1));
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"})) << "not in a registered folder";
  // After B is deleted, a notice for its path drops it from the list.
  unlink((scripts + "/B.kwzscript").c_str());
  preferences_->updateAScript(notice(scripts + "/B.kwzscript", getpid() + 1));
  EXPECT_EQ(names(), std::vector<std::string>{"A"});
}

TEST_F(DaemonManagersTest, EngineCommandLines) {
  auto script = savedScript(folder_ / "Docs.kwzscript", "Docs");
  std::string path = script->scriptFileURL().path();
  std::string engine = paths::engineProgram();
  struct Case {
    bool preview;
    KWRReasonForLaunchingScript reason;
    std::vector<std::string> expected;
  };
  // -l and the script path, then -t with the reason number 0 to 3 in the order listed, then -d 3;
  // a preview adds -s 1 before -t.
  for (const Case& c : {
           Case{false, KWRReasonUserWithoutTaskManager, {engine, "-l", path, "-t", "0", "-d", "3"}},
           Case{false, KWRReasonSchedule, {engine, "-l", path, "-t", "1", "-d", "3"}},
           Case{false, KWRReasonVolumeMount, {engine, "-l", path, "-t", "2", "-d", "3"}},
           Case{false, KWRReasonUserInterface, {engine, "-l", path, "-t", "3", "-d", "3"}},
           Case{true,
                KWRReasonUserWithoutTaskManager,
                {engine, "-l", path, "-s", "1", "-t", "0", "-d", "3"}},
       }) {
    EXPECT_EQ(KWRDaemonScriptEngine::engineArguments(*script, c.preview, c.reason), c.expected);
  }
}

TEST_F(DaemonManagersTest, AnEndedRunPointsItsScriptAtTheLogAndTellsTheOwnerOfFailures) {
  auto script = savedScript(folder_ / "Docs.kwzscript", "Docs");
  struct Case {
    Dictionary results;
    int64_t queued;  // 0: nothing queued
  };
  auto errorForm = [](int64_t number) { return encodeObject(*KWRError::errorWithNumber(number)); };
  Dictionary failedOnFile{{"createdRight", 2}};
  // Errors 1000 and errorDoneOnFile must queue an error for the owner with codes 20004 and 20005,
  // while error 5000 and empty results queue nothing.
  for (const Case& c : {Case{{{KWRErrorErrorKey, errorForm(1000)}}, 20004},
                        Case{{{KWRErrorErrorKey, errorForm(5000)}}, 0},
                        Case{{{"errorDoneOnFile", failedOnFile}}, 20005}, Case{{}, 0}}) {
    // This clears Errors left by the previous case.
    preferences_->setPreferencesForUser(0, Dictionary{});
    auto record = logs_->startScript(script);
    logs_->addLogEntry(Dictionary{{KWRLogEntryKindKey, 2}});
    logs_->stopScriptWithResults(c.results);
    EXPECT_EQ(logs_->currentExecution(), nullptr);
    logs_->waitForEndOfRunWork();
    pumpFor(0.2);  // the queued error is added on the main thread

    auto reloaded = KWRScript::scriptWithURL(script->scriptFileURL());
    ASSERT_NE(reloaded, nullptr);
    // The reloaded script's last execution must be the record started in this case, finished and
    // holding the one entry added.
    EXPECT_EQ(reloaded->lastExecutionURL(), record->descriptionURL());
    auto stored = KWRScriptExecution::executionWithURL(reloaded->lastExecutionURL());
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->isFinished());
    EXPECT_EQ(stored->numberOfEntries(), 1u);
    Value errors = preferences_->preferencesForUser(0).get("Errors");
    if (c.queued == 0) {
      EXPECT_EQ(errors.size(), 0u);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      auto queued = decodeObjectAs<KWRError>(errors.at(0));
      ASSERT_NE(queued, nullptr);
      EXPECT_EQ(queued->code(), c.queued);
      EXPECT_EQ(queued->userInfo().get("Execution")["entries"].size(), 0u)
          << "the queued error carries the record without its entries";
      // uidHavingErrors gives the uid as a string.
      EXPECT_EQ(preferences_->uidHavingErrors(), "0");
    }
  }
}

TEST_F(DaemonManagersTest, PruningKeepsTheNewestLogsOfTheScriptOnly) {
  auto docs = savedScript(folder_ / "Docs.kwzscript", "Docs");
  // Another script of the same name: its logs share the folder.
  std::string otherFolder = folder_.folder("other");
  auto other = savedScript(otherFolder + "/Docs.kwzscript", "Docs");
  Date now = Date::now();
  std::vector<std::string> old;
  for (int day = 4; day >= 1; day--) {
    // Each record is day × 86400 seconds old, so old[0] is the oldest (4 days) and old[3] the
    // newest (1 day).
    KWRScriptExecution record(docs, Date{now.seconds - day * 86400.0});
    record.finishWithValues({});
    ASSERT_TRUE(record.save());
    old.push_back(record.bundleURL().path());
  }
  // The foreign record is unfinished and older than all others, yet it must survive because it
  // belongs to the other script.
  KWRScriptExecution foreign(other, Date{now.seconds - 10 * 86400.0});
  ASSERT_TRUE(foreign.save());
  KWRScriptExecution current(docs, now);
  ASSERT_TRUE(current.save());

  // With 2 kept, the current log and old[3] stay, and old[0] to old[2] are deleted.
  EXPECT_TRUE(KWRDaemonLogsManager::pruneLogs(current, 2));
  auto exists = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  };
  EXPECT_FALSE(exists(old[0]));
  EXPECT_FALSE(exists(old[1]));
  EXPECT_FALSE(exists(old[2]));
  EXPECT_TRUE(exists(old[3]));
  EXPECT_TRUE(exists(current.bundleURL().path()));
  EXPECT_TRUE(exists(foreign.bundleURL().path()));

  // A count of 0 still keeps the current log; only old[3] goes.
  KWRDaemonLogsManager::pruneLogs(current, 0);
  EXPECT_TRUE(exists(current.bundleURL().path())) << "the newest log always stays";
  EXPECT_FALSE(exists(old[3]));
}

}  // namespace
}  // namespace tdm
