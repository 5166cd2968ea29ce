// Who may let a script run as root, and who may switch the daemon: a real TidemarkDaemon
// asking a stand-in polkit authority on a private bus, requests sent by processes of a test
// user, and real engines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/PrivateBus.h"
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
#include "support/KWRPrepOptions.h"
#include "support/KWRScript.h"
#include "support/PropertyList.h"

namespace tdm {
namespace {

using test::waitUntil;

class SecuritySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every later step needs root: chown to the test user, starting helpers under that user's uid,
    // and the daemon itself. Without root the whole fixture is skipped, not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    user_ = test::ensureTestUser();
    if (!user_) GTEST_SKIP() << "no test user";
    std::string error;
    bus_ = test::PrivateBus::start(&error);
    if (!bus_) GTEST_SKIP() << error;
    // The answers file starts empty, and the authority process is given its path. authorityAnswers
    // rewrites it to change what later questions get.
    answers_ = folder_.file("answers", "");
    authority_ = test::TestProcess::start(
        {test::helperProgram("tdm_fake_polkit"), bus_->address(), answers_});
    // Blocks until the authority prints "ready". This way the daemon, started further down, finds
    // it on the bus.
    ASSERT_TRUE(authority_->waitForLine("ready"));

    // Lets processes of the test user get through the scratch folder to its home, the record file
    // and the two programs.
    chmod(folder_.path().c_str(), 0755);
    home_ = folder_.folder("user");
    std::string source = folder_.folder("user/source");
    std::string destination = folder_.folder("user/destination");
    writeFileAtomically(source + "/file.txt", "contents");
    // The home, the source with its file, and the destination all belong to the test user. That
    // makes the script the user's own backup.
    for (const std::string& item : {home_, source, source + "/file.txt", destination}) {
      ASSERT_EQ(chown(item.c_str(), user_->uid, user_->gid), 0) << item;
    }
    record_ = folder_.file("ran.txt");
    // The programs append to this one file whatever uid they run as. For example, first.sh run as
    // root adds the line "first 0".
    ASSERT_EQ(chmod(record_.c_str(), 0666), 0);
    // first.sh and second.sh differ only in the name they write. writeScript switches between them
    // to change the document's content.
    for (const char* name : {"first", "second"}) {
      std::string program =
          folder_.file(std::string(name) + ".sh",
                       "#!/bin/sh\necho " + std::string(name) + " $(id -u) >> " + record_ + "\n");
      ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    script_ = home_ + "/AsRoot.kwzscript";
    writeScript("first");

    logFile_ = root_.path() + "/daemon.log";
    test::TestProcess::Options options;
    // The system bus address points at the private bus, so the daemon asks the authority that the
    // test controls.
    options.environment = {root_.environmentEntry(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()};
    // The daemon's stderr is kept in a file; log() reads it, both for the "Ready" wait and for
    // failure messages.
    options.stderrFile = logFile_;
    daemon_ = test::TestProcess::start({test::builtProgram("sbin/TidemarkDaemon"), "--foreground"},
                                       options);
    ASSERT_TRUE(waitUntil([&] { return log().find("Ready") != std::string::npos; }));
    MessagePortClient::Options trusted;
    // The client is told that uid 0 is the server uid it trusts.
    trusted.trustedServerUids = {0};
    rootClient_ = std::make_unique<KWRDaemonCommunicationManager>(trusted);
  }
  void TearDown() override {
    if (daemon_) {
      // Ends and reaps the daemon in TearDown. This runs before the members are destroyed, so the
      // temporary root and the scratch folder outlive it.
      daemon_->kill(SIGTERM);
      daemon_->wait();
    }
  }

  // The user's script, which runs as root and runs `program` first.
  void writeScript(const std::string& program) {
    // Each call rewrites the same document at script_. It is a run-as-root backup from the home's
    // source to its destination, with the named program as its prep application.
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName("AsRoot");
    script->setRunAsRoot(true);
    script->setSources({KWRLocalFileSystemObject::withPath(home_ + "/source")});
    script->setDestination(KWRLocalFileSystemObject::withPath(home_ + "/destination"));
    KWRPrepOptions prep = script->prepOptions();
    prep.setExecutePrepApplication(true);
    prep.setPrepApplication(KWRLocalFileSystemObject::withPath(folder_ / (program + ".sh")));
    script->setPrepOptions(prep);
    ASSERT_TRUE(script->writeToURL(Url::fileURL(script_)));
    // The document is written by root, so its ownership is handed back to the test user
    // afterwards.
    ASSERT_EQ(chown(script_.c_str(), user_->uid, user_->gid), 0);
  }
  std::string url() const { return Url::fileURL(script_).absoluteString(); }

  // What the authority answers the test user from now on.
  void authorityAnswers(const std::string& answer) {
    // The file holds one line of the form uid=answer, for example "1001=yes".
    ASSERT_TRUE(writeFileAtomically(answers_, std::to_string(user_->uid) + "=" + answer + "\n"));
  }
  // Sends a message from a process of the test user; "reply ..." or "failed".
  std::string asUser(uint32_t identifier, const Value& argument = Value()) {
    // The helper runs under the test user's uid, with the identifier and, when given, the argument
    // as plist XML. Only its first line of output is returned, and the process is waited for.
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.uid = user_->uid;
    std::vector<std::string> argv = {test::helperProgram("tdm_daemon_message"),
                                     std::to_string(identifier)};
    if (!argument.isNull()) argv.push_back(plist::toXml(argument));
    auto process = test::TestProcess::start(argv, options);
    auto line = process->readLine();
    process->wait();
    // A helper that prints nothing gives "failed", so a broken exchange still shows up in the
    // comparison.
    return line.value_or("failed");
  }
  std::string log() const {
    std::string text;
    readFile(logFile_, &text);
    return text;
  }
  std::string ran() const {
    std::string text;
    readFile(record_, &text);
    return text;
  }
  // The user's preferences are read through the root client. Each entry of their "Errors" array is
  // decoded, and entries with code 20002 are counted.
  size_t waitingConfirmations() {
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(rootClient_->loadPreferences());
    size_t n = 0;
    for (const Value& form :
         rootClient_->userPreferencesForUID(user_->uid).get("Errors").asArray()) {
      auto error = decodeObjectAs<KWRError>(form);
      if (error && error->code() == 20002) n++;
    }
    return n;
  }
  // The user starts the script and the daemon is idle again.
  void launchAsUser() {
    // The daemon must accept the launch. The test then waits, for up to 30, until the root client
    // reports that a script can run now.
    EXPECT_EQ(asUser(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager, Value(url())),
              "reply true");
    EXPECT_TRUE(waitUntil([&] { return rootClient_->canRunAScriptNow(); }, 30)) << log();
  }

  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::optional<test::TestUser> user_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<test::TestProcess> authority_;
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> rootClient_;
  std::string answers_, home_, record_, script_, logFile_;
};

TEST_F(SecuritySettingsTest, OnlyWhomTheAuthorityGrantsTheRightLetsAScriptRunAsRootUnasked) {
  // The request names the script by URL. The same dictionary is sent for every answer.
  Value approve = Dictionary{{"AuthData", Data{std::string(32, '\0')}}, {"ScriptURL", url()}};
  for (const char* answer : {"no", "challenge"}) {
    SCOPED_TRACE(answer);
    authorityAnswers(answer);
    asUser(KWRDaemonMessageSetRunAsRootWithoutPassword, approve);
    // The authority prints one "check ..." line for each question. The expected line pins the uid,
    // the action, flags=0 and the answer it gave.
    auto asked = authority_->waitForLine("check ");
    ASSERT_TRUE(asked) << log();
    EXPECT_EQ(*asked,
              "check uid=" + std::to_string(user_->uid) +
                  " action=com.norvane.tidemark.rootscriptrightspreauth flags=0 answer=" + answer);
    // "reply none" means the script is not approved.
    EXPECT_EQ(asUser(KWRDaemonMessageCanRunAsRootWithoutPassword, Value(url())), "reply none");
  }
  // Not approved, the script waits for a confirmation and nothing runs.
  launchAsUser();
  EXPECT_EQ(waitingConfirmations(), 1u);
  EXPECT_EQ(ran(), "");

  // Only with "yes" is the approval stored. It is kept in security.plist, which must be mode 0600
  // and owned by root.
  authorityAnswers("yes");
  asUser(KWRDaemonMessageSetRunAsRootWithoutPassword, approve);
  EXPECT_EQ(asUser(KWRDaemonMessageCanRunAsRootWithoutPassword, Value(url())), "reply true");
  struct stat st;
  ASSERT_EQ(stat((root_.path() + "/var/lib/tidemark/security.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  launchAsUser();
  // "first 0" shows that first.sh ran as uid 0.
  EXPECT_EQ(ran(), "first 0\n") << log();
  EXPECT_EQ(waitingConfirmations(), 1u) << "no new question";

  // Changed by its owner, the document is no longer the one approved: asked about again.
  writeScript("second");
  EXPECT_EQ(asUser(KWRDaemonMessageCanRunAsRootWithoutPassword, Value(url())), "reply none");
  launchAsUser();
  EXPECT_EQ(waitingConfirmations(), 2u);
  EXPECT_EQ(ran(), "first 0\n");

  // Removing an approval needs the right too.
  writeScript("first");
  authorityAnswers("no");
  asUser(KWRDaemonMessageSetNotRunAsRootWithoutPassword, Value(url()));
  EXPECT_EQ(asUser(KWRDaemonMessageCanRunAsRootWithoutPassword, Value(url())), "reply true");
  authorityAnswers("yes");
  asUser(KWRDaemonMessageSetNotRunAsRootWithoutPassword, Value(url()));
  EXPECT_EQ(asUser(KWRDaemonMessageCanRunAsRootWithoutPassword, Value(url())), "reply none");
}

// Only "yes" changes the switch. "no" and "challenge" leave it on, and with "yes" it can be
// switched off and back on.
TEST_F(SecuritySettingsTest, SwitchingTheDaemonOffAndOnNeedsTheRight) {
  Value off = Dictionary{{"AuthData", Data{std::string(32, '\0')}}, {"enable", false}};
  Value on = Dictionary{{"AuthData", Data{std::string(32, '\0')}}, {"enable", true}};
  for (const char* answer : {"no", "challenge"}) {
    authorityAnswers(answer);
    asUser(KWRDaemonMessageSetKeepwellEnabledWithInfos, off);
    EXPECT_EQ(asUser(KWRDaemonMessageIsKeepwellEnabled), "reply true") << answer;
  }
  authorityAnswers("yes");
  asUser(KWRDaemonMessageSetKeepwellEnabledWithInfos, off);
  EXPECT_EQ(asUser(KWRDaemonMessageIsKeepwellEnabled), "reply false");
  asUser(KWRDaemonMessageSetKeepwellEnabledWithInfos, on);
  EXPECT_EQ(asUser(KWRDaemonMessageIsKeepwellEnabled), "reply true");
}

}  // namespace
}  // namespace tdm
