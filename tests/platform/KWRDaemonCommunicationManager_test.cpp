/*
 * Drives KWRDaemonCommunicationManager against a FakeDaemon that answers each message identifier
 * with a canned value and records every request it gets. The first test makes each call once, then
 * checks the recorded identifiers in call order and the encoded arguments. The second checks the
 * answers when the daemon is missing, replies wrongly or sends a payload that cannot be decoded.
 * The third checks that, once a PreferencesStore is installed, preferences never go through the
 * port.
 */
#include "support/KWRDaemonCommunicationManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "common/FakeDaemon.h"
#include "common/TempRoot.h"
#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/KeyedMessagePayload.h"

namespace tdm {
namespace {

// An unsaved script of user 501.
std::shared_ptr<KWRScript> docsScript() {
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setName("Docs");
  script->setUid(501);
  return script;
}

using test::FakeDaemon;

// Keeps the preferences document in memory and counts how many times it is written.
class InMemoryStore : public PreferencesStore {
 public:
  Dictionary preferences() const override { return document; }
  void setPreferences(const Dictionary& preferences) override {
    document = preferences;
    sets++;
  }
  Dictionary document;
  int sets = 0;
};

std::unique_ptr<KWRDaemonCommunicationManager> makeManager() {
  MessagePortClient::Options options;
  // Root and the test's own uid are trusted, so the fake daemon, which runs as the test user, is
  // accepted as the server.
  options.trustedServerUids = {0, geteuid()};
  auto manager = std::make_unique<KWRDaemonCommunicationManager>(options);
  manager->setTimeouts(5, 5);
  return manager;
}

class DaemonCommunicationTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
};

TEST_F(DaemonCommunicationTest, EveryOperationSendsItsMessageAndDecodesTheReply) {
  // The loaded document is keyed by the current uid as a string, which is what
  // currentUserPreferences reads.
  Dictionary document{{"users", Dictionary{{std::to_string(getuid()),
                                            Dictionary{{"localeArray", Array{"French"}}}}}}};
  Value execution = Dictionary{{"$class", "KWRScriptExecution"}, {"entries", Array{}}};
  // Each entry pairs a message with the reply the fake returns for it.
  FakeDaemon daemon({{KWRDaemonMessagePreferences, Value(document)},
                     {KWRDaemonMessageCanRunScriptAsNumber, true},
                     {KWRDaemonMessageConfirmLaunchScriptAsRoot, true},
                     {KWRDaemonMessageCancelLastScript, 0},
                     {KWRDaemonMessageStartScript, execution},
                     {KWRDaemonMessageUidHavingErrors, "501"}});
  auto manager = makeManager();

  ASSERT_TRUE(manager->loadPreferences());
  EXPECT_EQ(Value(manager->currentUserPreferences().get("localeArray").asArray()),
            Value(Array{"French"}));
  // Setting and reading one user's preferences changes only the local document; none of these
  // calls appears among the recorded requests.
  manager->setUserPreferencesForUID(501, Dictionary{{"numberOfLogsToKeep", 2}});
  // The script belongs to uid 501, so it sees the preferences just set for 501.
  EXPECT_EQ(manager->userPreferencesForScript(*docsScript()).get("numberOfLogsToKeep").asInt(), 2);
  EXPECT_TRUE(manager->savePreferences());
  EXPECT_TRUE(manager->canRunAScriptNow());
  std::string token(32, '\x07');
  EXPECT_TRUE(manager->confirmLaunchScriptAsRoot(*KWRError::errorWithNumber(20002), token));
  EXPECT_TRUE(manager->cancelLaunchLastScriptAsRoot());
  EXPECT_TRUE(manager->launchAgent());
  EXPECT_TRUE(manager->sleep());
  EXPECT_TRUE(manager->shutdown());
  Url next = Url::fileURL("/home/ann/Next.kwzscript");
  EXPECT_TRUE(manager->launchScriptWhenCurrentScriptFinishWithURL(next));
  auto script = docsScript();
  EXPECT_EQ(manager->logsManagerSetScriptStarted(*script), execution);
  Url source = Url::fileURL("/src/a");
  auto failure = KWRError::errorWithNumber(13001);
  EXPECT_TRUE(manager->logsManagerAddEntryWithKind(3, source, Url(), failure.get()));
  EXPECT_TRUE(manager->logsManagerSetScriptEnded(Dictionary{{"state", 3}}));
  EXPECT_EQ(manager->uidHavingErrors(), "501");

  auto requests = daemon.requests();
  std::vector<uint32_t> ids;
  for (const auto& r : requests)
    ids.push_back(r.identifier);
  // There is one identifier per sending call, in call order, so requests[3] is the root-launch
  // confirmation, [8] the next-script URL, [9] the script start, [10] the log entry and [11] the
  // script end.
  EXPECT_EQ(ids, (std::vector<uint32_t>{4096, 4097, 4102, 4101, 4110, 4129, 4117, 4118, 4124, 4114,
                                        4115, 4116, 4130}));
  ASSERT_EQ(requests.size(), 13u);
  EXPECT_TRUE(requests[0].argument.isNull());
  // The saved document holds both the entry set for 501 and the loaded entry of the current user.
  EXPECT_EQ(requests[1].argument["users"]["501"]["numberOfLogsToKeep"].asInt(), 2);
  EXPECT_EQ(requests[1].argument["users"][std::to_string(getuid())]["localeArray"].size(), 1u);
  EXPECT_EQ(requests[3].argument["KWRError"]["$class"].asString(), "KWRError");
  EXPECT_EQ(requests[3].argument["AuthData"], Value(Data{token}));
  EXPECT_EQ(requests[8].argument.asString(), next.absoluteString());
  EXPECT_EQ(requests[9].argument, encodeObject(*script));
  auto sent = decodeObjectAs<KWRScript>(requests[9].argument);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->name(), "Docs");
  const Value& entry = requests[10].argument;
  EXPECT_EQ(entry[KWRLogEntryKindKey].asInt(), 3);
  EXPECT_EQ(entry[KWRLogEntrySourceURLKey].asString(), source.absoluteString());
  // An empty destination URL is left out of the entry rather than sent empty.
  EXPECT_FALSE(entry.has(KWRLogEntryDestinationURLKey));
  EXPECT_EQ(entry[KWRLogEntryErrorKey], encodeObject(*failure));
  EXPECT_EQ(requests[11].argument["state"].asInt(), 3);
}

TEST_F(DaemonCommunicationTest, ReadinessNeedsAPongAndFailuresAreContained) {
  auto manager = makeManager();
  // With no daemon, each call fails and uidHavingErrors falls back to "0".
  EXPECT_FALSE(manager->isKeepwelldReady());  // no daemon at all
  EXPECT_EQ(manager->uidHavingErrors(), "0");
  EXPECT_FALSE(manager->canRunAScriptNow());
  EXPECT_FALSE(manager->launchAgent());
  {
    // A ping answered with anything but "pong" does not count as ready.
    FakeDaemon wrong({{KWRDaemonMessagePing, "hello"}});
    EXPECT_FALSE(manager->isKeepwelldReady());
  }
  {
    Dictionary document{{"users", Dictionary{{"7", Dictionary{{"a", 1}}}}}};
    FakeDaemon daemon({{KWRDaemonMessagePing, "pong"}, {KWRDaemonMessagePreferences, document}});
    EXPECT_TRUE(manager->isKeepwelldReady());
    EXPECT_TRUE(manager->loadPreferences());
  }
  // Readiness is remembered after the daemon that answered has gone.
  EXPECT_TRUE(manager->isKeepwelldReady()) << "once ready, stays ready";
  {
    // A reply that is not a keyed payload leaves the document as it was.
    FakeDaemon garbled({}, {{KWRDaemonMessagePreferences, "not a property list"}});
    EXPECT_FALSE(manager->loadPreferences());
    // Preferences for uid 7 from the earlier successful load survive the failed one.
    EXPECT_EQ(manager->userPreferencesForUID(7).get("a").asInt(), 1);
  }
}

TEST_F(DaemonCommunicationTest, WithAStoreThePortIsNeverUsed) {
  FakeDaemon daemon({{KWRDaemonMessagePreferences, Dictionary{}}});
  auto manager = makeManager();
  InMemoryStore store;
  store.document = Dictionary{{"users", Dictionary{{"501", Dictionary{{"x", 1}}}}}};
  // From here on, preferences are read from and written to the store directly.
  manager->disableAutomaticPreferencesSyncing(store);

  EXPECT_TRUE(manager->loadPreferences());
  EXPECT_EQ(manager->userPreferencesForScript(*docsScript()).get("x").asInt(), 1);
  manager->setUserPreferencesForUID(501, Dictionary{{"x", 2}});
  // Setting a user's preferences writes through to the store at once.
  EXPECT_EQ(store.document.get("users")["501"]["x"].asInt(), 2) << "live in the store at once";
  store.document = Dictionary{{"users", Dictionary{{"501", Dictionary{{"x", 3}}}}}};
  // Reads go to the store each time, so a change made to the store directly is seen.
  EXPECT_EQ(manager->userPreferencesForUID(501).get("x").asInt(), 3) << "read from the store";
  int setsBefore = store.sets;
  EXPECT_TRUE(manager->savePreferences());
  // Saving writes the store exactly once.
  EXPECT_EQ(store.sets, setsBefore + 1);
  // The fake daemon was running the whole time, yet received nothing.
  EXPECT_TRUE(daemon.requests().empty());
}

}  // namespace
}  // namespace tdm
