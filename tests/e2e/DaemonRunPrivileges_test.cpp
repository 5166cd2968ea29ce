// Who a run runs as, and who may start, confirm and stop runs: a real TidemarkDaemon running as
// root, real engines, and a test user who owns scripts and tries to have them run as root by
// changing the document while the daemon acts on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "common/TestUsers.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace tdm {
namespace {

using test::waitUntil;

// How long each race is tried (at most kMaxTries launches within it).
constexpr double kRaceSeconds = 2;
constexpr int kMaxTries = 300;

class DaemonRunPrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    user_ = test::ensureTestUser();
    if (!user_) GTEST_SKIP() << "no test user";
    chmod(folder_.path().c_str(), 0755);
    home_ = folder_.folder("user");
    std::string source = folder_.folder("user/source");
    std::string destination = folder_.folder("user/destination");
    writeFileAtomically(source + "/file.txt", "contents");
    for (const std::string& item : {home_, source, source + "/file.txt", destination}) {
      ASSERT_EQ(chown(item.c_str(), user_->uid, user_->gid), 0) << item;
    }
    // Each preparation program writes its name and the user it ran as.
    record_ = folder_.file("ran.txt");
    ASSERT_EQ(chmod(record_.c_str(), 0666), 0);
    for (const char* name : {"benign", "evil"}) {
      std::string program =
          folder_.file(std::string(name) + ".sh",
                       "#!/bin/sh\necho " + std::string(name) + " $(id -u) >> " + record_ + "\n");
      ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    path_ = home_ + "/Race.kwzscript";
    benign_ = documentBytes(false, "benign");
    evil_ = documentBytes(true, "evil");

    std::string log = root_.path() + "/daemon.log";
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.stderrFile = log;
    daemon_ = test::TestProcess::start({test::builtProgram("sbin/TidemarkDaemon"), "--foreground"},
                                       options);
    ASSERT_NE(daemon_, nullptr);
    ASSERT_TRUE(waitUntil([&] {
      std::string text;
      return readFile(log, &text) && text.find("Ready") != std::string::npos;
    }));
    MessagePortClient::Options trusted;
    trusted.trustedServerUids = {0};
    root_client_ = std::make_unique<KWRDaemonCommunicationManager>(trusted);
  }
  void TearDown() override {
    if (daemon_) {
      daemon_->kill(SIGTERM);
      daemon_->wait();
    }
  }

  // The bytes of a backup document at path_ whose preparation program is `program`.
  std::string documentBytes(bool asRoot, const std::string& program,
                            const std::string& chained = "") {
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName("Race");
    script->setRunAsRoot(asRoot);
    script->setSources({KWRLocalFileSystemObject::withPath(home_ + "/source")});
    script->setDestination(KWRLocalFileSystemObject::withPath(home_ + "/destination"));
    if (!program.empty()) {
      KWRPrepOptions prep = script->prepOptions();
      prep.setExecutePrepApplication(true);
      prep.setPrepApplication(KWRLocalFileSystemObject::withPath(folder_ / (program + ".sh")));
      script->setPrepOptions(prep);
    }
    if (!chained.empty()) {
      KWRPostExecutionOptions post = script->postExecutionOptions();
      post.setPostAction(KWRPostExecutionOptions::kLaunchScript);
      post.setScriptURL(Url::fileURL(chained));
      script->setPostExecutionOptions(post);
    }
    std::string staging = folder_ / "staging.kwzscript";
    EXPECT_TRUE(script->writeToURL(Url::fileURL(staging)));
    std::string bytes;
    EXPECT_TRUE(readFile(staging, &bytes));
    unlink(staging.c_str());
    return bytes;
  }

  // Replaces the document at path by another, as its owner does on their own folder (called
  // on a thread running as the user).
  static void put(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << temporary;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
  }

  // A client of the daemon on the calling thread, as whoever that thread runs as.
  static std::unique_ptr<KWRDaemonCommunicationManager> client() {
    MessagePortClient::Options trusted;
    trusted.trustedServerUids = {0};
    return std::make_unique<KWRDaemonCommunicationManager>(trusted);
  }

  bool idle() { return root_client_->canRunAScriptNow(); }
  std::string ran() {
    std::string text;
    readFile(record_, &text);
    return text;
  }
  // Runs tryOnce until the time for a race is up (each try ends with the daemon idle).
  int race(const std::function<void()>& tryOnce) {
    auto start = std::chrono::steady_clock::now();
    int tries = 0;
    while (tries < kMaxTries && !HasFatalFailure() &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kRaceSeconds)) {
      tryOnce();
      EXPECT_TRUE(waitUntil([&] { return idle(); }, 30)) << "try " << tries;
      tries++;
    }
    return tries;
  }

  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::optional<test::TestUser> user_;
  std::string home_, record_, path_, benign_, evil_;
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> root_client_;
};

// The user asks for a run of a document that does not run as root, then at once puts one that
// does in its place: the engine runs what the daemon read, as the user.
TEST_F(DaemonRunPrivilegesTest, ADocumentSwappedAfterTheLaunchNeverRunsAsRoot) {
  std::string user = std::to_string(user_->uid);
  int tries = race([&] {
    test::runAsUser(*user_, [&] {
      put(path_, benign_);
      auto daemon = client();
      auto reply = daemon->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                                       Value(Url::fileURL(path_).absoluteString()));
      put(path_, evil_);
      EXPECT_EQ(reply.value.value_or(Value()), Value(true));
    });
  });
  EXPECT_EQ(ran().find("evil"), std::string::npos) << ran();
  EXPECT_NE(ran().find("benign " + user + "\n"), std::string::npos) << ran();
  EXPECT_EQ(ran().find("benign 0"), std::string::npos) << ran();
  RecordProperty("tries", tries);
}

// A document that runs as root waits for root. Root confirms the request it was shown: what
// runs as root is that document, never the one the user put in its place meanwhile; and a
// confirmation made from the changed file is refused.
TEST_F(DaemonRunPrivilegesTest, RootConfirmsTheDocumentItWasShownOnly) {
  std::string benignRoot = documentBytes(true, "benign");
  std::string user = std::to_string(user_->uid);
  int confirmed = 0;
  int tries = race([&] {
    test::runAsUser(*user_, [&] {
      put(path_, benignRoot);
      auto daemon = client();
      EXPECT_TRUE(daemon
                      ->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                                    Value(Url::fileURL(path_).absoluteString()))
                      .value.value_or(Value())
                      .asBool());
      // Only root confirms.
      auto shown = KWRError::errorWithNumber(
          20002, Dictionary{{"Script", encodeObject(*KWRScript::scriptWithPath(path_))}});
      EXPECT_FALSE(daemon->confirmLaunchScriptAsRoot(*shown, std::string(32, '\0')));
      put(path_, evil_);
    });
    std::shared_ptr<KWRError> request;
    if (confirmed % 2 == 0) {
      // As the owner's interface shows it: the request the daemon queued.
      ASSERT_TRUE(root_client_->loadPreferences());
      Value errors = root_client_->userPreferencesForUID(user_->uid).get("Errors");
      ASSERT_GT(errors.size(), 0u);
      request = decodeObjectAs<KWRError>(errors.at(errors.size() - 1));
      ASSERT_NE(request, nullptr);
      ASSERT_EQ(request->code(), 20002);
      EXPECT_TRUE(root_client_->confirmLaunchScriptAsRoot(*request, std::string(32, '\0')));
    } else {
      // As `tidemark run` does: from the file as root reads it now.
      request = KWRError::errorWithNumber(
          20002, Dictionary{{"Script", encodeObject(*KWRScript::scriptWithPath(path_))}});
      EXPECT_FALSE(root_client_->confirmLaunchScriptAsRoot(*request, std::string(32, '\0')));
    }
    confirmed++;
  });
  EXPECT_EQ(ran().find("evil"), std::string::npos) << ran();
  EXPECT_NE(ran().find("benign 0\n"), std::string::npos) << ran();
  EXPECT_EQ(ran().find("benign " + user), std::string::npos) << ran();
  RecordProperty("tries", tries);
}

// A run chains another document; the user changes it after the daemon took the request and
// before the chained run starts: the chained run is the document as it was asked for.
TEST_F(DaemonRunPrivilegesTest, AChainedDocumentSwappedBeforeItsRunNeverRunsAsRoot) {
  std::string first = home_ + "/First.kwzscript";
  std::string firstBytes = documentBytes(false, "", path_);
  test::runAsUser(*user_, [&] {
    put(first, firstBytes);
    put(path_, benign_);
    EXPECT_TRUE(client()
                    ->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                                  Value(Url::fileURL(first).absoluteString()))
                    .value.value_or(Value())
                    .asBool());
  });
  // The first run asks for the chained one before it ends.
  ASSERT_TRUE(waitUntil([&] { return idle(); }, 30));
  test::runAsUser(*user_, [&] { put(path_, evil_); });
  ASSERT_TRUE(waitUntil([&] { return !ran().empty() && idle(); }, 30)) << ran();
  EXPECT_EQ(ran(), "benign " + std::to_string(user_->uid) + "\n");
}

// `tidemark stop` says what happened: nothing to stop, a stop refused to another user, a run
// stopped by its owner.
TEST_F(DaemonRunPrivilegesTest, StopSaysWhatHappened) {
  auto stop = [&](std::optional<uid_t> uid) {
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.uid = uid;
    std::string errors = folder_ / "stop.err";
    options.stderrFile = errors;
    auto process = test::TestProcess::start({test::builtProgram("bin/tidemark"), "stop"}, options);
    std::string out;
    while (auto line = process->readLine())
      out += *line + "\n";
    int status = process->wait();
    std::string err;
    readFile(errors, &err);
    return std::make_tuple(status, out, err);
  };
  auto [idleStatus, idleOut, idleErr] = stop(user_->uid);
  EXPECT_EQ(idleStatus, 1);
  EXPECT_NE(idleErr.find("no script is running"), std::string::npos) << idleErr;

  // A run that lasts: the preparation program waits until it is told to go on.
  std::string gate = folder_ / "gate";
  std::string program =
      folder_.file("wait.sh", "#!/bin/sh\nwhile [ ! -e " + gate + " ]; do sleep 0.05; done\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string waiting = documentBytes(false, "wait");
  test::runAsUser(*user_, [&] {
    put(path_, waiting);
    EXPECT_TRUE(client()
                    ->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                                  Value(Url::fileURL(path_).absoluteString()))
                    .value.value_or(Value())
                    .asBool());
  });
  ASSERT_FALSE(idle());
  auto stranger = test::ensureTestUser("tdmtest2");
  if (stranger) {
    auto [status, out, err] = stop(stranger->uid);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_FALSE(idle());
  }
  auto [status, out, err] = stop(user_->uid);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "The running script was stopped.\n");
  EXPECT_TRUE(idle());
}

}  // namespace
}  // namespace tdm
