// The daemon as a program: a real TidemarkDaemon process under a private root, real engines
// started by it, clients talking to its port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/FakeLogind.h"
#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "common/TestUsers.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRPrepOptions.h"
#include "support/KWRScriptExecution.h"
#include "support/KeyedMessagePayload.h"
#include "support/MessagePortFrame.h"
#include "support/Paths.h"
#include "support/PropertyList.h"
#include "support/UnixSocket.h"

namespace tdm {
namespace {

using test::waitUntil;

// Counts the places where what occurs in text, overlaps included, because each search restarts one
// character after the last match: "aaa" holds "aa" twice. Tests compare such counts of log lines
// before and after an action.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// A connection to the daemon's port that stays open (the port serves a limited number).
class HeldConnection {
 public:
  // Connects straight to the daemon's socket file in the run folder, without the client classes,
  // and gives up after five seconds. On failure fd_ stays -1 and connected() reports false; the
  // error code is never looked at.
  HeldConnection() {
    int error = 0;
    std::string path = paths::runFolder() + "/" + messageport::socketFileName(KWRDaemonPortName);
    fd_ = unixsocket::connectNoFollow(path, unixsocket::deadlineAfter(5), &error);
  }
  ~HeldConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // Sends a request on this connection and reads its reply (nullopt: none came).
  std::optional<Value> send(uint32_t identifier, const Value& argument) {
    return sendRaw(identifier, encodeKeyedPayload(argument));
  }
  // Writes one framed request and reads one framed reply under a single ten-second deadline: first
  // a fixed-size header, whose length field sizes the body read next. A write or read that does
  // not complete, including a daemon that closes the connection unread, gives nullopt, which tests
  // take as "no answer came".
  std::optional<Value> sendRaw(uint32_t identifier, const std::string& payload) {
    auto deadline = unixsocket::deadlineAfter(10);
    std::string frame = messageport::encodeRequest(identifier, payload);
    if (unixsocket::writeAll(fd_, frame, deadline) != unixsocket::IoStatus::Ok) return std::nullopt;
    char header[messageport::kReplyHeaderSize];
    if (unixsocket::readExact(fd_, header, sizeof header, deadline) != unixsocket::IoStatus::Ok) {
      return std::nullopt;
    }
    auto reply = messageport::decodeReplyHeader(header);
    std::string data(reply.length, '\0');
    if (unixsocket::readExact(fd_, data.data(), data.size(), deadline) !=
        unixsocket::IoStatus::Ok) {
      return std::nullopt;
    }
    return decodeKeyedPayload(data);
  }

 private:
  int fd_ = -1;
};

// A binary property list of a few hundred bytes that stands for about width^3 values: arrays
// that refer width times to the array below them. Wrapped as {"users": {uid: {"k": ...}}}.
std::string expansionBomb(uid_t uid, int width = 200) {
  // Objects are kept in index order because arrays and dictionaries refer to others by index.
  // Object 1 refers width times to object 0, object 2 to object 1, and object 3 to object 2. With
  // the default width of 200 that is 200 × 200 × 200 = 8,000,000 references to "x", reached from
  // under a thousand bytes.
  std::vector<std::string> objects;
  objects.push_back("\x51x");  // 0: "x"
  for (int level = 1; level <= 3; level++) {
    std::string array = "\xAF\x10";
    // The element count is pushed as a single byte, so width must stay below 256.
    array.push_back(static_cast<char>(width));
    array.append(static_cast<size_t>(width), static_cast<char>(level - 1));
    objects.push_back(array);  // 1, 2, 3
  }
  auto ascii = [](const std::string& text) {
    // The text's length goes into the marker byte's low four bits, so only texts under 16
    // characters fit; a uid's decimal form does.
    return std::string(1, static_cast<char>(0x50 | text.size())) + text;
  };
  std::string key = std::to_string(uid);
  objects.push_back(ascii("k"));      // 4
  objects.push_back("\xD1\x04\x03");  // 5: {"k": 3}
  objects.push_back(ascii(key));      // 6
  objects.push_back("\xD1\x06\x05");  // 7: {uid: 5}
  objects.push_back(ascii("users"));  // 8
  objects.push_back("\xD1\x08\x07");  // 9: {"users": 7}
  // Lays out the header, then each object in turn, recording where each object starts for the
  // offset table that follows.
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  size_t table = out.size();
  for (size_t offset : offsets) {
    // Each offset takes two big-endian bytes, matching the offset size of 2 given in the trailer.
    // This holds because the whole body stays far below 65,536 bytes.
    out.push_back(static_cast<char>(offset >> 8));
    out.push_back(static_cast<char>(offset & 0xFF));
  }
  auto be64 = [&](uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  // The trailer is six zero bytes, then the two sizes, then three eight-byte big-endian numbers:
  // the object count, the index of the top object (9, the {"users": ...} dictionary) and the
  // offset of the table.
  out.append(6, '\0');
  out.push_back(2);  // offset size
  out.push_back(1);  // reference size
  be64(objects.size());
  be64(9);
  be64(table);
  return out;
}

// Runs `tidemark ARGS` as user; its standard output and exit status.
std::pair<std::string, int> tidemarkAs(const test::TestUser& user, const test::TempRoot& root,
                                       const std::vector<std::string>& args) {
  // Reads standard output to its end before waiting, so a child that writes more than a pipe holds
  // is never stuck behind a parent that waits for it to exit.
  std::vector<std::string> argv = {test::builtProgram("bin/tidemark")};
  argv.insert(argv.end(), args.begin(), args.end());
  test::TestProcess::Options options;
  options.environment = {root.environmentEntry()};
  options.uid = user.uid;
  auto process = test::TestProcess::start(argv, options);
  std::string out;
  while (auto line = process->readLine())
    out += *line + "\n";
  return {out, process->wait()};
}

class DaemonProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile_ = root_.path() + "/daemon.log";
    MessagePortClient::Options options;
    // Root and the test's own uid are both listed as trusted server uids, so the same client
    // serves runs as root and runs as an ordinary user.
    options.trustedServerUids = {0, geteuid()};
    client_ = std::make_unique<KWRDaemonCommunicationManager>(options);
    client_->setTimeouts(10, 10);
  }
  void TearDown() override {
    // A test that ended its daemon itself has already reset daemon_, so only a daemon still
    // running is stopped here.
    if (daemon_) stopDaemon();
  }

  // The daemon program itself, or through `tidemark daemon`.
  void startDaemon(std::vector<std::string> environment = {}, bool throughCommandLine = false) {
    // The private root's entry is always appended, so every daemon started here works under the
    // test's root whatever the caller passes.
    environment.push_back(root_.environmentEntry());
    // Because the Ready lines are counted before the start, a restart that reuses the log file has
    // to produce a Ready line beyond those already there; an old one does not count.
    size_t readyBefore = count(log(), "Ready");
    test::TestProcess::Options options;
    options.environment = environment;
    options.stderrFile = logFile_;
    std::vector<std::string> argv = {test::builtProgram("sbin/TidemarkDaemon"), "--foreground"};
    // `tidemark daemon` replaces the whole argument list, so --foreground is not passed on that
    // path.
    if (throughCommandLine) argv = {test::builtProgram("bin/tidemark"), "daemon"};
    daemon_ = test::TestProcess::start(argv, options);
    ASSERT_NE(daemon_, nullptr);
    ASSERT_TRUE(waitUntil([&] { return count(log(), "Ready") > readyBefore; })) << log();
  }
  // Ends the daemon as the system does; it saves what it holds and exits with status 0.
  int stopDaemon() {
    // SIGTERM rather than SIGKILL lets the daemon save what it holds. Callers check the returned
    // wait status, which is 0 for a clean exit.
    daemon_->kill(SIGTERM);
    int status = daemon_->wait();
    daemon_.reset();
    return status;
  }
  std::string log() const {
    std::string text;
    readFile(logFile_, &text);
    return text;
  }

  // A backup script of root (the test's user) with real folders.
  std::shared_ptr<KWRScript> script(const std::string& name, const std::string& folder = "") {
    // Each script gets its own NAME-source and NAME-destination folders under base, with one file
    // to copy, and its document at base/NAME.kwzscript.
    std::string base = folder.empty() ? folder_.path() : folder;
    std::string source = base + "/" + name + "-source";
    std::string destination = base + "/" + name + "-destination";
    makeDirectories(source);
    makeDirectories(destination);
    writeFileAtomically(source + "/file.txt", "contents");
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    // Root's engine runs a script as its owner: a test user where there is one, since an
    // owner of 0 would mean nobody.
    uid_t owner = geteuid();
    if (owner == 0) {
      if (auto user = test::ensureTestUser()) {
        owner = user->uid;
        // The scratch folders are opened to 0755 so that the test user, now the owner, can reach
        // its source and destination through them.
        chmod(folder_.path().c_str(), 0755);
        if (!folder.empty()) chmod(folder.c_str(), 0755);
        EXPECT_EQ(chown(source.c_str(), owner, owner), 0);
        EXPECT_EQ(chown((source + "/file.txt").c_str(), owner, owner), 0);
        EXPECT_EQ(chown(destination.c_str(), owner, owner), 0);
      }
    }
    script->setUid(owner);
    script->setSources({KWRLocalFileSystemObject::withPath(source)});
    script->setDestination(KWRLocalFileSystemObject::withPath(destination));
    std::string error;
    EXPECT_TRUE(script->writeToURL(Url::fileURL(base + "/" + name + ".kwzscript"), &error))
        << error;
    return script;
  }

  Value launch(uint32_t identifier, const KWRScript& script) {
    // The reply is a null Value when none came; tests compare it with Value(true) or Value(false).
    auto reply = client_->sendMessage(identifier, Value(script.scriptFileURL().absoluteString()));
    return reply.value.value_or(Value());
  }

  // Every finished log of the script, oldest first.
  static std::vector<std::shared_ptr<KWRScriptExecution>> logsOf(const KWRScript& script) {
    // Logs of every script with this name share one folder. An entry is kept only when its
    // recorded script equals this one and its run has finished. A missing folder sets ec and
    // leaves the list empty.
    std::vector<std::shared_ptr<KWRScriptExecution>> logs;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(paths::logsFolderForScript(script.name()), ec)) {
      auto record = KWRScriptExecution::executionWithURL(Url::fileURL(entry.path().string(), true));
      if (record && record->script()->isEqualTo(script) && record->isFinished()) {
        logs.push_back(record);
      }
    }
    // Sorting by start date makes [0] the oldest log and back() the newest.
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return a->startDate() < b->startDate(); });
    return logs;
  }

  // True when the daemon would take a new run now, which tests read as "no run is going on".
  bool idle() { return client_->canRunAScriptNow(); }

  // The document becomes the user's: a script belongs to the owner of its file.
  static void giveTo(const KWRScript& script, const test::TestUser& user) {
    // Only the document file changes owner; its folders and source files keep theirs.
    EXPECT_EQ(chown(script.scriptFileURL().path().c_str(), user.uid, user.gid), 0);
  }

  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::string logFile_;
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> client_;
};

TEST_F(DaemonProgramTest, PreferencesReachOtherClientsOncePerBurstAndSurviveARestart) {
  // Something that is not a folder where the preferences folder belongs.
  ASSERT_TRUE(makeDirectories(root_.path() + "/var/lib"));
  // A plain file sits where the preferences folder belongs. The daemon must still start, and after
  // its stop the path must be a directory (checked below).
  ASSERT_TRUE(writeFileAtomically(paths::preferencesFolder(), "in the way"));
  startDaemon();

  DistributedNotificationCenter center(RunLoop::current());
  std::vector<int64_t> announced;
  // Records numberOfLogsToKeep for uid 501 from each announcement, whose property list travels
  // under "data".
  center.addObserver(KWRDaemonPreferencesDidUpdateNotificationName, [&](const Notification& n) {
    auto document = plist::parse(n.userInfo.get("data").asData());
    ASSERT_TRUE(document.has_value());
    const Value& value = (*document)["users"]["501"]["numberOfLogsToKeep"];
    if (!value.isNull()) announced.push_back(value.asInt());
  });
  ASSERT_TRUE(client_->loadPreferences());
  // Three saves in quick succession form one burst, and only the last value, 3, should be
  // announced.
  for (int i = 1; i <= 3; i++) {
    client_->setUserPreferencesForUID(501, Dictionary{{"numberOfLogsToKeep", i}});
    ASSERT_TRUE(client_->savePreferences());
  }
  ASSERT_TRUE(waitUntil([&] { return !announced.empty(); }));
  // The condition is always false, so this only lets 1.5 seconds pass after the first
  // announcement. That leaves time for a second one to arrive if the burst were announced twice.
  waitUntil([] { return false; }, 1.5);
  EXPECT_EQ(announced, std::vector<int64_t>{3});

  EXPECT_EQ(stopDaemon(), 0);
  struct stat st;
  ASSERT_EQ(lstat(paths::preferencesFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The restart goes through `tidemark daemon`. A client with default options then reads back the
  // value saved before the stop.
  startDaemon({}, true);
  KWRDaemonCommunicationManager fresh(MessagePortClient::Options{});
  ASSERT_TRUE(fresh.loadPreferences());
  EXPECT_EQ(fresh.userPreferencesForUID(501).get("numberOfLogsToKeep").asInt(), 3);
}

TEST_F(DaemonProgramTest, MalformedRequestsAreDroppedWithoutHarm) {
  startDaemon();
  client_->setUserPreferencesForUID(0, Dictionary{{"numberOfLogsToKeep", 4}});
  ASSERT_TRUE(client_->savePreferences());
  Dictionary before = client_->preferences();

  // A raw port client sends payloads exactly as given, so archives the manager would never build
  // reach the daemon.
  MessagePortClient raw(KWRDaemonPortName);
  struct Case {
    const char* what;
    uint32_t identifier;
    std::string payload;
  };
  std::vector<Case> cases = {
      {"not an archive", KWRDaemonMessageSetPreferences, "this is not a property list"},
      {"a string for a dictionary", KWRDaemonMessageSetPreferences, encodeKeyedPayload("users")},
      {"an array for a dictionary", KWRDaemonMessageSetPreferences,
       encodeKeyedPayload(Array{1, 2})},
      {"an entry of the wrong shape", KWRDaemonMessageAddLogEntry,
       encodeKeyedPayload(Dictionary{{"kind", "copy"}})},
      {"an object of no known class", KWRDaemonMessageStartScript,
       encodeKeyedPayload(Dictionary{{"$class", "NoSuchClass"}})},
      {"a number for a script URL", KWRDaemonMessageLaunchScriptAtURLString,
       encodeKeyedPayload(Value(7))},
      {"an unknown identifier", 9999, ""},
  };
  // Only the launch request answers malformed input, and it answers false. Every other case must
  // get no reply at all, and the daemon must still answer after each one.
  for (const Case& c : cases) {
    auto result = raw.send(c.identifier, c.payload, 20, 10);
    bool launchReply = c.identifier == KWRDaemonMessageLaunchScriptAtURLString;
    if (launchReply) {
      ASSERT_EQ(result.status, MessagePortClient::Status::Success) << c.what;
      EXPECT_EQ(decodeKeyedPayload(result.data).value_or(Value()), Value(false)) << c.what;
    } else {
      EXPECT_NE(result.status, MessagePortClient::Status::Success) << c.what << ": a reply came";
    }
    EXPECT_TRUE(client_->isKeepwelldReady()) << c.what;
  }
  // Clients refuse to send that much: this one does not.
  HeldConnection huge;
  // 100u << 20 is 104,857,600 bytes. The daemon refuses it (the "refused" line checked below), and
  // the connection yields no reply.
  EXPECT_EQ(huge.sendRaw(KWRDaemonMessageSetPreferences, std::string(100u << 20, 'x')),
            std::nullopt);
  EXPECT_TRUE(client_->isKeepwelldReady());

  KWRDaemonCommunicationManager fresh(MessagePortClient::Options{});
  ASSERT_TRUE(fresh.loadPreferences());
  // None of the malformed requests may change the stored preferences.
  EXPECT_EQ(Value(fresh.preferences()), Value(before));
  std::string text = log();
  // The string and the array sent for a dictionary each log this line, hence at least two.
  EXPECT_GE(count(text, "the argument is not a dictionary"), 2u) << text;
  EXPECT_NE(text.find("Unable to get userInfo for message id : 4097"), std::string::npos);
  EXPECT_NE(text.find("not a log entry"), std::string::npos);
  EXPECT_NE(text.find("Unknown message:9999"), std::string::npos);
  EXPECT_NE(text.find("refused"), std::string::npos) << "the oversized request";
  EXPECT_EQ(stopDaemon(), 0) << "still alive at the end";
}

TEST_F(DaemonProgramTest, EachLaunchGivesTheEngineItsReasonAndLeavesALog) {
  startDaemon();
  auto docs = script("Docs");
  std::string path = docs->scriptFileURL().path();
  struct Case {
    uint32_t identifier;
    std::string arguments;
  };
  // Each identifier gives the engine its own arguments. LaunchScriptAtURLString passes -t 3, the
  // WithoutTaskManager variant passes -t 0, and the preview adds -s 1. The expected line is
  // matched whole, up to its newline.
  for (const Case& c :
       {Case{KWRDaemonMessageLaunchScriptAtURLString, " -l " + path + " -t 3 -d 3"},
        Case{KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
             " -l " + path + " -t 0 -d 3"},
        Case{KWRDaemonMessageLaunchPreviewAtURLString, " -l " + path + " -s 1 -t 0 -d 3"}}) {
    size_t logsBefore = logsOf(*docs).size();
    EXPECT_EQ(launch(c.identifier, *docs), Value(true)) << c.identifier;
    // Each launch must end with the daemon idle and exactly one more finished log.
    ASSERT_TRUE(waitUntil([&] { return idle() && logsOf(*docs).size() == logsBefore + 1; }))
        << log();
    EXPECT_NE(log().find("TidemarkEngine" + c.arguments + "\n"), std::string::npos)
        << c.arguments << " in\n"
        << log();
  }
  auto last = logsOf(*docs).back();
  auto reloaded = KWRScript::scriptWithURL(docs->scriptFileURL());
  // The document, read again from disk, must point to the newest log's description.
  EXPECT_EQ(reloaded->lastExecutionURL(), last->descriptionURL());

  // The command line follows a run to its end and succeeds only for a run without errors.
  auto run = test::runProgram(test::builtProgram("bin/tidemark"), {"run", path});
  EXPECT_NE(run.out.find("Result: "), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.status == 0, run.out.find("Result: Finished successfully") != std::string::npos)
      << run.out << run.err;
  auto logs = test::runProgram(test::builtProgram("bin/tidemark"), {"logs", "--last", path});
  EXPECT_EQ(logs.status, 0) << logs.err;
  auto newest = logsOf(*docs).back();
  // `tidemark logs --last` must print the newest log's plain-text export, byte for byte.
  EXPECT_EQ(logs.out, newest->exportInFormat(KWRScriptExecution::KWRExportPlainText));
}

TEST_F(DaemonProgramTest, OneRunAtATimeARunQueuedAfterItAndAKill) {
  // An engine that cannot reach the daemon waits before asking again: long enough here for
  // the test to act while it runs.
  startDaemon({"TIDEMARK_DAEMON_WAIT_SECONDS=60"});
  auto first = script("First");
  auto second = script("Second");
  ASSERT_TRUE(client_->loadPreferences());

  // Every connection the port serves is taken, so that the engine's first call is refused.
  std::vector<std::unique_ptr<HeldConnection>> held;
  // These 63 held connections plus the launching one below make 64, so the engine's own calls find
  // the port full and are refused.
  for (int i = 0; i < 63; i++) {
    held.push_back(std::make_unique<HeldConnection>());
    ASSERT_TRUE(held.back()->connected());
  }
  auto launching = std::make_unique<HeldConnection>();
  // The launch goes over a held connection of its own, so it too counts against the port until it
  // is released.
  ASSERT_EQ(launching->send(KWRDaemonMessageLaunchScriptAtURLString,
                            Value(first->scriptFileURL().absoluteString())),
            Value(true));
  // The engine asks for the preferences, then pings: both are refused before it goes to sleep.
  ASSERT_TRUE(waitUntil([&] { return count(log(), "too many connections") >= 2; })) << log();
  // Freeing the connections while the engine waits out its 60 seconds leaves the run alive but
  // idle.
  held.clear();
  launching.reset();

  EXPECT_FALSE(idle());
  // The daemon may take the new connection before it has seen the held ones close: it then
  // refuses it unread (no answer), and asking again is safe.
  Value refused;
  // A null reply means the connection was refused unread. Any other reply ends the wait and must
  // be false, because the first run is still going.
  EXPECT_TRUE(waitUntil([&] {
    refused = launch(KWRDaemonMessageLaunchScriptAtURLString, *second);
    return !refused.isNull();
  })) << log();
  EXPECT_EQ(refused, Value(false));
  ASSERT_TRUE(client_->loadPreferences());
  // The refused launch leaves exactly one queued error for uid 0, whose code is checked.
  Value errors = client_->userPreferencesForUID(0).get("Errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(decodeObjectAs<KWRError>(errors.at(0))->code(), 20003);

  // Run the second script once the first has ended; then end the first.
  ASSERT_TRUE(client_->launchScriptWhenCurrentScriptFinishWithURL(second->scriptFileURL()));
  // Killing the first run ends it with fatal error 5000 in its log, and the queued second run
  // starts after that.
  client_->sendMessage(KWRDaemonMessageKillCurrentScript);
  ASSERT_TRUE(waitUntil([&] { return logsOf(*first).size() == 1; })) << log();
  auto killed = logsOf(*first)[0];
  ASSERT_NE(killed->fatalError(), nullptr);
  EXPECT_EQ(killed->fatalError()->code(), 5000);

  ASSERT_TRUE(waitUntil([&] { return logsOf(*second).size() == 1 && idle(); })) << log();
  // The second run was queued without an identifier of its own, so the expected -t 3 comes from
  // the first launch.
  EXPECT_NE(log().find("-l " + second->scriptFileURL().path() + " -t 3"), std::string::npos)
      << "the queued script keeps the reason of the run before it\n"
      << log();
}

TEST_F(DaemonProgramTest, ACrashedEngineLeavesError2WithItsCrashText) {
  // A helper that crashes replaces the engine, so the run ends with error 2 and the helper's crash
  // text lands in the log's crashLogs.
  startDaemon({"TIDEMARK_ENGINE=" + test::helperProgram("tdm_crashing_engine")});
  auto docs = script("Docs");
  auto run =
      test::runProgram(test::builtProgram("bin/tidemark"), {"run", docs->scriptFileURL().path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("(error 2)"), std::string::npos) << run.out << run.err;

  auto logs = logsOf(*docs);
  ASSERT_EQ(logs.size(), 1u) << log();
  ASSERT_NE(logs[0]->fatalError(), nullptr);
  EXPECT_EQ(logs[0]->fatalError()->code(), 2);
  EXPECT_NE(logs[0]->results().get("crashLogs").asString().find("engine going down on purpose"),
            std::string::npos);
  struct stat st;
  // The engine's socket path in the run folder, which must be gone once the engine has died.
  std::string socket = paths::runFolder() + "/" +
                       messageport::socketFileName("com.norvane.Tidemark.engine.\"Engine\"");
  EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the dead engine's socket is removed";
}

TEST_F(DaemonProgramTest, OldLogsArePrunedToTheOwnersNumber) {
  startDaemon();
  auto docs = script("Docs");
  std::string otherFolder = folder_.folder("other");
  auto namesake = script("Docs", otherFolder);
  Date now = Date::now();
  std::vector<std::string> old;
  // Adds four finished logs dated 4, 3, 2 and 1 days back, saved oldest first, so old[3] is the
  // most recent of them.
  for (int day = 4; day >= 1; day--) {
    KWRScriptExecution record(docs, Date{now.seconds - day * 86400.0});
    record.finishWithValues({});
    ASSERT_TRUE(record.save());
    old.push_back(record.bundleURL().path());
  }
  // Adds a 30-day-old log of another script with the same name. It is stored in the same folder of
  // logs and is older than all of Docs's.
  KWRScriptExecution foreign(namesake, Date{now.seconds - 30 * 86400.0});
  foreign.finishWithValues({});
  ASSERT_TRUE(foreign.save());
  // With 2 to keep, Docs has five logs after the new run and keeps only the 1-day-old one and the
  // new one. The namesake's log must stay, though it is the oldest in the folder.
  client_->setUserPreferencesForUID(0, Dictionary{{"numberOfLogsToKeep", 2}});
  ASSERT_TRUE(client_->savePreferences());

  EXPECT_EQ(launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs), Value(true));
  ASSERT_TRUE(waitUntil([&] { return idle() && logsOf(*docs).size() == 2; })) << log();
  auto logs = logsOf(*docs);
  EXPECT_EQ(logs[0]->bundleURL().path(), old[3]);
  // The second kept log is the new run: it started no earlier than a second before the test's now.
  EXPECT_GE(logs[1]->startDate().seconds, now.seconds - 1);
  EXPECT_EQ(logsOf(*namesake).size(), 1u) << "another script's logs are never pruned";
}

TEST_F(DaemonProgramTest, AScriptThatRunsAsRootWaitsForAnAdministrator) {
  startDaemon();
  auto docs = script("Docs");
  docs->setRunAsRoot(true);
  // synchronize writes the run-as-root setting into the document before the launch reads it.
  ASSERT_TRUE(docs->synchronize());
  // The launch is accepted (true) yet only queues request 20002 for confirmation; nothing runs and
  // no log is written.
  EXPECT_EQ(launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs), Value(true));
  ASSERT_TRUE(client_->loadPreferences());
  Value errors = client_->userPreferencesForUID(0).get("Errors");
  ASSERT_EQ(errors.size(), 1u);
  auto request = decodeObjectAs<KWRError>(errors.at(0));
  ASSERT_EQ(request->code(), 20002);
  EXPECT_TRUE(idle()) << "nothing runs before the confirmation";
  EXPECT_TRUE(logsOf(*docs).empty());

  EXPECT_TRUE(client_->confirmLaunchScriptAsRoot(*request, std::string(32, '\0')));
  // Once confirmed, the run goes ahead and leaves exactly one log.
  ASSERT_TRUE(waitUntil([&] { return idle() && logsOf(*docs).size() == 1; })) << log();
}

TEST_F(DaemonProgramTest, PowerRequestsAndNoticesGoThroughLogind) {
  std::string error;
  auto logind = test::FakeLogind::start(&error);
  if (!logind) GTEST_SKIP() << error;
  // The daemon is pointed at the fake logind through the system bus address.
  startDaemon({"DBUS_SYSTEM_BUS_ADDRESS=" + logind->busAddress()});

  // Another user cannot switch the computer off through the daemon.
  if (auto user = test::ensureTestUser()) {
    // The stranger's shutdown comes before root's sleep, so PowerOffCalls being 0 after the
    // suspend shows that the stranger's request was not passed on.
    test::runAsUser(*user, [] {
      MessagePortClient::Options options;
      options.trustedServerUids = {0};
      KWRDaemonCommunicationManager stranger(options);
      stranger.shutdown();
    });
  }
  ASSERT_TRUE(client_->sleep());
  ASSERT_TRUE(waitUntil([&] { return logind->control("SuspendCalls") == 1; }));
  EXPECT_EQ(logind->control("PowerOffCalls"), 0u) << "the other user's request, made first";
  ASSERT_TRUE(client_->shutdown());
  ASSERT_TRUE(waitUntil([&] { return logind->control("PowerOffCalls") == 1; }));

  // A shutdown notice saves the preferences at once.
  client_->setUserPreferencesForUID(501, Dictionary{{"numberOfLogsToKeep", 8}});
  ASSERT_TRUE(client_->savePreferences());
  waitUntil([] { return false; }, 1.5);  // the change is announced, and so unsaved
  // The fake logind signals a coming shutdown. The daemon must then write the change, announced
  // but not yet saved, to the preferences file.
  logind->controlWithBool("EmitPrepareForShutdown", true);
  EXPECT_TRUE(waitUntil([] {
    auto stored = plist::readFile(paths::preferencesFile());
    return stored && (*stored)["users"]["501"]["numberOfLogsToKeep"].asInt() == 8;
  }));
}

TEST_F(DaemonProgramTest, AUserCanNeitherHoldNorFreezeThePort) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  startDaemon();
  client_->setUserPreferencesForUID(user->uid, Dictionary{{"numberOfLogsToKeep", 3}});
  ASSERT_TRUE(client_->savePreferences());

  // The user takes every connection there is; root is still answered.
  std::vector<std::unique_ptr<HeldConnection>> held;
  // The connections are made while running as the user, so all 64 are the user's, and root's
  // requests must still be answered.
  test::runAsUser(*user, [&] {
    for (int i = 0; i < 64; i++)
      held.push_back(std::make_unique<HeldConnection>());
  });
  EXPECT_TRUE(client_->isKeepwelldReady());
  EXPECT_TRUE(client_->canRunAScriptNow()) << "root's status is answered";
  held.clear();

  // Documents that would take the daemon minutes to write out, or that are simply too large.
  std::string large = encodeKeyedPayload(Value(
      Dictionary{{"users", Dictionary{{std::to_string(user->uid),
                                       Dictionary{{"k", std::string((1u << 20) + 1, 'x')}}}}}}));
  // Each document is sent as the user over a connection of its own. The daemon must stay up and
  // keep the user's earlier value of 3.
  for (const std::string& payload : {expansionBomb(user->uid), large}) {
    test::runAsUser(*user, [&] {
      HeldConnection connection;
      connection.sendRaw(KWRDaemonMessageSetPreferences, payload);
    });
    EXPECT_TRUE(client_->isKeepwelldReady()) << log();
  }
  KWRDaemonCommunicationManager fresh(MessagePortClient::Options{});
  ASSERT_TRUE(fresh.loadPreferences());
  EXPECT_EQ(fresh.userPreferencesForUID(user->uid).get("numberOfLogsToKeep").asInt(), 3);
  EXPECT_NE(log().find("Unable to get userInfo for message id : 4097"), std::string::npos);
  EXPECT_NE(log().find("the record is too large"), std::string::npos) << log();
  EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(DaemonProgramTest, EachUserHearsOnlyOfTheirOwnRecord) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  startDaemon();
  // The user's own process observes the announcements.
  test::TestProcess::Options options;
  options.environment = {root_.environmentEntry()};
  options.uid = user->uid;
  // The helper runs as the test user under the same root and prints "ready" before it waits for
  // notes. Checking that first line keeps the saves below from going unseen.
  auto observer = test::TestProcess::start({test::helperProgram("tdm_notify_helper"), "observe",
                                            KWRDaemonPreferencesDidUpdateNotificationName},
                                           options);
  ASSERT_TRUE(observer->readLine().value_or("").rfind("ready", 0) == 0);
  // Two users' records change in one save, and the user's observer must receive only the record of
  // its own uid.
  client_->setUserPreferencesForUID(user->uid, Dictionary{{"numberOfLogsToKeep", 2}});
  client_->setUserPreferencesForUID(501, Dictionary{{"numberOfLogsToKeep", 9}});
  ASSERT_TRUE(client_->savePreferences());
  auto line = observer->waitForLine("note ");
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("data=users:" + std::to_string(user->uid) + "+ "), std::string::npos)
      << "the user's own record, and nobody else's: " << *line;
}

TEST_F(DaemonProgramTest, QueuedErrorsAreCappedAndTheOwnerListsAndClearsThem) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  startDaemon();
  auto docs = script("Docs");
  docs->setRunAsRoot(true);
  ASSERT_TRUE(docs->synchronize());
  giveTo(*docs, *user);
  // Each launch of a script that runs as root leaves its owner an error to answer; the same
  // request again is not shown twice.
  launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs);
  // Launching the same document again repeats the same request, so only one error is queued.
  launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs);
  ASSERT_TRUE(client_->loadPreferences());
  EXPECT_EQ(client_->userPreferencesForUID(user->uid).get("Errors").size(), 1u);
  // Renaming the document makes each of these 55 launches a new request: 1 + 55 = 56 in all,
  // capped at 50.
  for (int i = 0; i < 55; i++) {
    docs->setName("Docs " + std::to_string(i));
    ASSERT_TRUE(docs->synchronize());
    // The file is handed back to the user after each synchronize, so every request is the user's.
    giveTo(*docs, *user);
    launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs);
  }
  ASSERT_TRUE(client_->loadPreferences());
  EXPECT_EQ(client_->userPreferencesForUID(user->uid).get("Errors").size(), 50u);

  // `tidemark status`, run as the user, lists that user's queued errors; --clear-errors then
  // empties them.
  auto [listed, status] = tidemarkAs(*user, root_, {"status"});
  EXPECT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find("50 error(s) are waiting"), std::string::npos) << listed;
  EXPECT_NE(listed.find("error 20002"), std::string::npos) << listed;
  auto [cleared, clearStatus] = tidemarkAs(*user, root_, {"status", "--clear-errors"});
  EXPECT_EQ(clearStatus, 0) << cleared;
  ASSERT_TRUE(client_->loadPreferences());
  EXPECT_EQ(client_->userPreferencesForUID(user->uid).get("Errors").size(), 0u);
}

TEST_F(DaemonProgramTest, LogsAreReadableByRootAndTheirOwnerAlone) {
  auto user = test::ensureTestUser();
  auto other = test::ensureTestUser("tdmtest2");
  if (!user || !other) GTEST_SKIP() << "needs root to make test users";
  startDaemon();
  auto docs = script("Docs");
  giveTo(*docs, *user);
  EXPECT_EQ(launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs), Value(true));
  ASSERT_TRUE(waitUntil([&] { return idle() && logsOf(*docs).size() == 1; })) << log();
  // The log's description file must stay owned by root, yet be readable by the script's owner.
  std::string description = logsOf(*docs)[0]->descriptionURL().path();
  struct stat st;
  ASSERT_EQ(lstat(description.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the log stays root's";
  auto canRead = [&](const test::TestUser& reader) {
    bool read = false;
    // The read runs on a thread running as reader, so file permissions decide the result.
    test::runAsUser(reader, [&] {
      std::string bytes;
      read = readFile(description, &bytes);
    });
    return read;
  };
  EXPECT_TRUE(canRead(*user));
  // Another user, even one who shares the owner's group (everyone's "users").
  EXPECT_FALSE(canRead(test::TestUser{other->name, other->uid, user->gid}));
}

TEST_F(DaemonProgramTest, AnUnusablePreferencesFileIsMovedAsideAndTheDaemonStarts) {
  ASSERT_TRUE(makeDirectories(paths::preferencesFolder()));
  // The preferences file holds the expansion bomb. The daemon must set it aside and start, rather
  // than use it.
  ASSERT_TRUE(writeFileAtomically(paths::preferencesFile(), expansionBomb(501)));
  startDaemon();
  EXPECT_TRUE(waitUntil([&] { return log().find("cannot be used") != std::string::npos; }))
      << log();
  EXPECT_TRUE(client_->isKeepwelldReady());
  std::error_code ec;
  size_t aside = 0;
  // Exactly one file whose name starts with preferences.plist.unreadable- must sit in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(paths::preferencesFolder(), ec))
    aside += entry.path().filename().string().rfind("preferences.plist.unreadable-", 0) == 0;
  EXPECT_EQ(aside, 1u);
  EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(DaemonProgramTest, ADaemonKilledDuringARunTakesItOverWhenItStartsAgain) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  startDaemon();
  // Because successful operations are logged, each copied file adds an entry, which the entry
  // count checked below relies on.
  client_->setUserPreferencesForUID(user->uid, Dictionary{{"logSuccessfullOperations", true}});
  ASSERT_TRUE(client_->savePreferences());
  // The run waits for a go before it copies anything.
  std::string go = folder_.path() + "/go";
  std::string prep = folder_.path() + "/wait-for-go.sh";
  // The preparation program polls for the go file every 0.05 seconds, holding the run after it has
  // started and before anything is copied.
  ASSERT_TRUE(writeFileAtomically(
      prep, "#!/bin/sh\nwhile [ ! -e " + go + " ]; do sleep 0.05; done\n", 0755));
  auto docs = script("Docs");
  // file.txt and these four make five files to copy, hence at least five entries in the log later.
  for (int i = 0; i < 4; i++) {
    std::string file = folder_.path() + "/Docs-source/more" + std::to_string(i) + ".txt";
    ASSERT_TRUE(writeFileAtomically(file, "more"));
    ASSERT_EQ(chown(file.c_str(), user->uid, user->gid), 0);
  }
  KWRPrepOptions before;
  before.setExecutePrepApplication(true);
  before.setPrepApplication(KWRLocalFileSystemObject::withPath(prep));
  docs->setPrepOptions(before);
  ASSERT_TRUE(docs->synchronize());
  giveTo(*docs, *user);

  EXPECT_EQ(launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs), Value(true));
  // A non-empty log in the engine's run file shows that the run is under way before the daemon is
  // killed.
  ASSERT_TRUE(waitUntil([&] {
    auto stored = plist::readFile(paths::runFolder() + "/TidemarkEngine.run");
    return stored && !(*stored)["log"].asString().empty();
  })) << log();
  // SIGKILL gives the daemon no chance to save or to end the engine's run.
  daemon_->kill(SIGKILL);
  daemon_->wait();
  daemon_.reset();
  // The run goes on without a daemon and ends; its log waits in the engine.
  ASSERT_TRUE(writeFileAtomically(go, ""));
  startDaemon();
  // The new daemon must find the engine's run and take it over; that run ends with one log and no
  // fatal error.
  EXPECT_NE(log().find("taking its run over"), std::string::npos) << log();
  ASSERT_TRUE(waitUntil([&] { return idle() && logsOf(*docs).size() == 1; })) << log();
  auto record = logsOf(*docs)[0];
  EXPECT_EQ(record->fatalError(), nullptr) << record->exportInFormat(1) << log();
  EXPECT_GE(record->numberOfEntries(), 5u) << record->exportInFormat(1);

  // The next run is an ordinary one.
  EXPECT_EQ(launch(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, *docs), Value(true));
  ASSERT_TRUE(waitUntil([&] { return idle() && logsOf(*docs).size() == 2; })) << log();
  EXPECT_EQ(logsOf(*docs)[1]->fatalError(), nullptr) << logsOf(*docs)[1]->exportInFormat(1);
}

}  // namespace
}  // namespace tdm
