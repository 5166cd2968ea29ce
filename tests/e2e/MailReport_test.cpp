// Mail reports from a real daemon to a real SMTP server on 127.0.0.1: the settings set and
// tested through the command line, a report after runs, and the password kept inside.
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "common/TestSmtpServer.h"
#include "common/TestUsers.h"
#include "mail/MailEncoding.h"
#include "mail/NVMailSender.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScriptExecution.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

namespace tdm {
namespace {

using test::TestSmtpServer;
using test::waitUntil;

constexpr const char* kRecipient = "owner@example.org";

// Counts occurrences of what in text, overlapping ones included, since each search resumes one
// character past the last match: in "aaa", "aa" is found at 0 and at 1, so the count is 2.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

// Drops every '\r' so that a mail part sent with CRLF line ends can be compared with a log export,
// whatever line ends the export uses.
std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// One SMTP server is shared by the whole suite. Each test gets its own private root, a scratch
// folder, a daemon whose standard error goes to a log file, and a client of that daemon.
class MailReportTest : public ::testing::Test {
 protected:
  // If start fails, server_ stays null and reason_ holds the explanation. SetUp then skips each
  // test with that reason.
  static void SetUpTestSuite() { server_ = TestSmtpServer::start(&reason_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Messages left by an earlier test are cleared, so that counts of received mail concern this
  // test alone.
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << reason_;
    server_->clearMessages();
    logFile_ = root_.path() + "/daemon.log";
    MessagePortClient::Options clientOptions;
    // The client accepts a server run either by root or by the user running the tests, since the
    // daemon started here runs as the latter.
    clientOptions.trustedServerUids = {0, geteuid()};
    client_ = std::make_unique<KWRDaemonCommunicationManager>(clientOptions);
    startDaemon();
  }
  void TearDown() override { stopDaemon(); }

  void startDaemon(std::vector<std::string> environment = {}) {
    // The log file lives on across restarts within a test. Waiting for the number of "Ready" lines
    // to grow past this count therefore waits for this daemon, not a previous one.
    size_t readyBefore = count(log(), "Ready");
    // The private root's entry is added whatever the caller passes, so every daemon started here
    // uses the test's root.
    environment.push_back(root_.environmentEntry());
    test::TestProcess::Options options;
    options.environment = environment;
    options.stderrFile = logFile_;
    daemon_ = test::TestProcess::start({test::builtProgram("sbin/TidemarkDaemon"), "--foreground"},
                                       options);
    ASSERT_NE(daemon_, nullptr);
    ASSERT_TRUE(waitUntil([&] { return count(log(), "Ready") > readyBefore; })) << log();
  }
  // The daemon saves its preferences on the way out.
  void stopDaemon() {
    // After the SIGTERM and wait, the files written on exit exist. A second call does nothing
    // because daemon_ has been reset.
    if (!daemon_) return;
    daemon_->kill(SIGTERM);
    daemon_->wait();
    daemon_.reset();
  }

  std::string log() const {
    std::string text;
    readFile(logFile_, &text);
    return text;
  }

  // The engine's standard output and error files joined together. They are used only as extra text
  // in failure messages.
  static std::string engineOutput() {
    std::string out, err;
    readFile(paths::engineOutputFile(), &out);
    readFile(paths::engineErrorFile(), &err);
    return out + err;
  }

  test::ProgramResult tidemark(const std::vector<std::string>& args) {
    return test::runProgram(test::builtProgram("bin/tidemark"), args);
  }
  // `tidemark mail set ARGS --password` with the password on standard input.
  test::ProgramResult setWithPassword(const std::vector<std::string>& args,
                                      const std::string& password) {
    // The password reaches tidemark through a file redirected to its standard input. The
    // environment holds only the file's path, so the password appears on no command line.
    std::string file = folder_.path() + "/password";
    writeFileAtomically(file, password + "\n");
    // In sh -c, $0 takes the tidemark path and the arguments after it become "$@". The --password
    // flag therefore comes right after "mail set".
    std::vector<std::string> argv = {"-c", "exec \"$0\" mail set --password \"$@\" < \"$PWFILE\"",
                                     test::builtProgram("bin/tidemark")};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.environment = {"PWFILE=" + file};
    return test::runProgram("/bin/sh", argv, options);
  }

  // The user whose scripts run: the test user when there is one (with a home folder under the
  // private root, for the calendar), otherwise whoever runs the tests.
  void prepareOwner() {
    // When running as root, the scripts run as a test user made for the purpose; otherwise the
    // current user owns them.
    owner_ = geteuid();
    if (owner_ == 0) user_ = test::ensureTestUser();
    if (user_) {
      owner_ = user_->uid;
      // The scratch folder is opened to others (0755) so the test user can reach the files inside
      // it.
      chmod(folder_.path().c_str(), 0755);
    }
    std::string home = paths::homeFolder(owner_);
    ASSERT_FALSE(home.empty());
    // The home's parent is made first with the default mode, then the home itself with 0700, and
    // the home is then handed to the owner.
    ASSERT_TRUE(makeDirectories(home.substr(0, home.rfind('/'))));
    ASSERT_TRUE(makeDirectories(home, 0700));
    giveToOwner(home);
  }
  void giveToOwner(const std::string& path) {
    // With no test user, the files already belong to the running user, so nothing changes hands.
    if (user_) {
      ASSERT_EQ(chown(path.c_str(), owner_, user_->gid), 0) << path;
    }
  }

  // A backup script of the owner's, in a document the owner owns (the daemon runs a document
  // as its file's owner). unreadable: its one file cannot be read, so its runs fail.
  std::shared_ptr<KWRScript> script(const std::string& name, bool unreadable = false) {
    std::string source = folder_.folder(name + "-source");
    std::string destination = folder_.folder(name + "-destination");
    writeFileAtomically(source + "/file.txt", "contents");
    for (const std::string& path : {source, source + "/file.txt", destination})
      giveToOwner(path);
    // The mode is set to 0 after the file is given to the owner, so the read the run makes as that
    // owner fails.
    if (unreadable) chmod((source + "/file.txt").c_str(), 0);
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    script->setSources({KWRLocalFileSystemObject::withPath(source)});
    script->setDestination(KWRLocalFileSystemObject::withPath(destination));
    std::string path = folder_.path() + "/" + name + ".kwzscript";
    std::string error;
    EXPECT_TRUE(script->writeToURL(Url::fileURL(path), &error)) << error;
    giveToOwner(path);
    return script;
  }
  // Runs fn with a client of the daemon's as the owner.
  void asOwner(const std::function<void(KWRDaemonCommunicationManager&)>& fn) {
    // The client is made inside act, so when act runs as the test user the client connects as that
    // user.
    auto act = [&] {
      MessagePortClient::Options trusted;
      trusted.trustedServerUids = {0, geteuid()};
      KWRDaemonCommunicationManager client(trusted);
      fn(client);
    };
    if (user_) {
      test::runAsUser(*user_, act);
    } else {
      act();
    }
  }
  // The owner changes their own mail settings (message 4151); true when the daemon took them.
  bool setOwnMailSettings(const Dictionary& change) {
    // If sendMessage gives no value, reply stays an empty Value and the check fails. Only an empty
    // dictionary counts as accepted.
    Value reply;
    asOwner([&](KWRDaemonCommunicationManager& client) {
      reply = client.sendMessage(KWRDaemonMessageSetMailSettings, Value(change))
                  .value.value_or(Value());
    });
    EXPECT_TRUE(reply.isDictionary() && reply.asDictionary().empty()) << reply.debugString();
    return reply.isDictionary() && reply.asDictionary().empty();
  }
  // The owner changes one of their preferences, as an interface does.
  bool setOwnPreference(const std::string& key, const Value& value) {
    bool saved = false;
    asOwner([&](KWRDaemonCommunicationManager& client) {
      // This reads, changes and writes back the whole preferences document. "users" is keyed by
      // the owner's uid as a decimal string, and only key within that user's dictionary changes. A
      // failed load leaves saved false.
      if (!client.loadPreferences()) return;
      std::string uid = std::to_string(owner_);
      Dictionary document = client.preferences();
      Dictionary users = document.get("users").asDictionary();
      Dictionary own = users.get(uid).asDictionary();
      own.set(key, value);
      users.set(uid, own);
      document.set("users", users);
      client.setPreferences(document);
      saved = client.savePreferences();
    });
    return saved;
  }
  // Runs the script through the daemon (a dry run when asked); its log once the daemon has
  // saved it.
  std::shared_ptr<KWRScriptExecution> run(const KWRScript& script, bool dryRun = false) {
    // The run's end is detected by waiting for one more finished log than this count, and for the
    // daemon to be free to run a script again.
    size_t before = logsOf(script).size();
    std::string url = script.scriptFileURL().absoluteString();
    // A dry run is launched through the options message with the dry-run flag set, and a real run
    // through the plain URL message. Both must answer true.
    auto reply =
        dryRun
            ? client_->sendMessage(
                  KWRDaemonMessageLaunchScriptWithOptions,
                  Value(Dictionary{{KWRLaunchOptionURLKey, url}, {KWRLaunchOptionDryRunKey, true}}))
            : client_->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                                   Value(url));
    EXPECT_EQ(reply.value.value_or(Value()), Value(true)) << log();
    EXPECT_TRUE(waitUntil([&] {
      return client_->canRunAScriptNow() && logsOf(script).size() == before + 1;
    })) << log()
        << engineOutput();
    auto logs = logsOf(script);
    // The log with the latest start date, or null when no finished log appeared within the wait.
    return logs.empty() ? nullptr : logs.back();
  }
  static std::vector<std::shared_ptr<KWRScriptExecution>> logsOf(const KWRScript& script) {
    std::vector<std::shared_ptr<KWRScriptExecution>> logs;
    std::error_code ec;
    // A missing logs folder sets ec and gives an empty list instead of throwing.
    for (const auto& entry :
         std::filesystem::directory_iterator(paths::logsFolderForScript(script.name()), ec)) {
      auto record = KWRScriptExecution::executionWithURL(Url::fileURL(entry.path().string(), true));
      // Records that cannot be read, or that are not yet finished, are left out. This keeps a run
      // in progress from counting.
      if (record && record->isFinished()) logs.push_back(record);
    }
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return a->startDate() < b->startDate(); });
    return logs;
  }

  std::vector<std::string> serverArguments(const std::string& listener) {
    // Each listener of the test server has its own port. This lets a test pick a plain or a TLS
    // connection by name.
    return {"--server",  "127.0.0.1:" + std::to_string(server_->port(listener)),
            "--from",    "tidemark@backup.example.org",
            "--to",      kRecipient,
            "--auth",    "detect",
            "--login",   TestSmtpServer::kUser,
            "--timeout", "3"};
  }

  // These statics are shared by every test in the suite. Being inline, they need no definition
  // outside the class.
  static inline TestSmtpServer* server_ = nullptr;
  static inline std::string reason_;
  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::string logFile_;
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> client_;
  // Set only when the tests run as root and a test user is obtained. owner_ then holds that user's
  // uid.
  std::optional<test::TestUser> user_;
  uid_t owner_ = 0;
};

TEST_F(MailReportTest, SettingsAreSetAndTestedFromTheCommandLineAndThePasswordStaysInside) {
  // Every document the preferences announce, to look for the credentials in it.
  DistributedNotificationCenter center(RunLoop::current());
  int announced = 0;
  int announcedCredentials = 0;
  // Each preferences announcement can add up to 2 to announcedCredentials. It adds 1 if its raw
  // bytes contain the password, and 1 if user "0"'s mail settings in the parsed document hold a
  // password or login key.
  center.addObserver(KWRDaemonPreferencesDidUpdateNotificationName, [&](const Notification& n) {
    announced++;
    const std::string& bytes = n.userInfo.get("data").asData();
    if (bytes.find(TestSmtpServer::kPassword) != std::string::npos) announcedCredentials++;
    auto document = plist::parse(bytes);
    Value root = document.value_or(Value());
    const Value& mail = root["users"]["0"]["mailSettings"];
    if (mail.has(NVMAILSENDER_PASSWORD) || mail.has(NVMAILSENDER_LOGIN)) announcedCredentials++;
  });

  auto set = setWithPassword(serverArguments("plain"), TestSmtpServer::kPassword);
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  // A successful test must print "Result 0: ". Exactly one message then reaches the server, logged
  // in as kUser and addressed to kRecipient.
  auto tried = tidemark({"mail", "test"});
  EXPECT_EQ(tried.status, 0) << tried.out << tried.err;
  EXPECT_NE(tried.out.find("Result 0: "), std::string::npos) << tried.out;
  auto received = server_->messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].get("login").asString(), TestSmtpServer::kUser);
  EXPECT_EQ(received[0].get("to").asString(), kRecipient);

  auto show = tidemark({"mail", "show"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("Password: set"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Login: alice"), std::string::npos) << show.out;

  // A wrong password is reported with its result number and text.
  ASSERT_EQ(setWithPassword({"--auth", "plain"}, "not the password").status, 0);
  // Only the auth type and password changed; the server and the other settings stay as set before.
  // The wrong password gives result 16 and exit status 1.
  tried = tidemark({"mail", "test"});
  EXPECT_EQ(tried.status, 1);
  EXPECT_NE(tried.out.find("Result 16: " + NVMailSender::resultText(16)), std::string::npos)
      << tried.out;
  // Invalid settings are refused as a whole.
  auto refused = tidemark({"mail", "set", "--to", "a@b.org>\r\nRSET", "--port", "2525"});
  EXPECT_NE(refused.status, 0);
  // The --port given alongside the bad recipient must not be stored either, so "2525" must not
  // appear in show's output.
  EXPECT_EQ(tidemark({"mail", "show"}).out.find("2525"), std::string::npos);
  // With no other flags, this puts back the right password and leaves the remaining settings
  // untouched.
  ASSERT_EQ(setWithPassword({}, TestSmtpServer::kPassword).status, 0);

  auto status = tidemark({"status"});
  // Waits for at least one announcement, so that the zero count below reflects documents actually
  // seen.
  ASSERT_TRUE(waitUntil([&] { return announced > 0; }));
  EXPECT_EQ(announcedCredentials, 0);
  // The daemon writes its preferences on the way out: readable by root alone.
  stopDaemon();
  struct stat st;
  ASSERT_EQ(stat(paths::preferencesFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Neither the passwords nor their base64 forms (what LOGIN and PLAIN send).
  std::vector<std::string> secrets = {TestSmtpServer::kPassword, "not the password"};
  // n is fixed before the loop, so base64 forms are added only for the two plain passwords, giving
  // four secrets to look for.
  for (size_t i = 0, n = secrets.size(); i < n; i++)
    secrets.push_back(mail::encodeBase64String(secrets[i]));
  for (const std::string& secret : secrets) {
    // At this point tried holds the failed test's output, and show holds the output from before
    // the wrong password was set.
    for (const auto& [where, text] :
         std::vector<std::pair<std::string, std::string>>{{"the daemon's log", log()},
                                                          {"mail show", show.out},
                                                          {"mail test", tried.out + tried.err},
                                                          {"status", status.out + status.err}}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "the password in " << where;
    }
  }
}

TEST_F(MailReportTest, RunsAreReportedAndAddedToTheCalendarAsTheOwnersSettingsAsk) {
  prepareOwner();
  // An ASSERT failing inside prepareOwner only returns from that helper, so the test must check
  // for it here.
  if (HasFatalFailure()) return;
  // These settings use the TLS listener with the server's CA certificate trusted and CRAM-MD5
  // authentication.
  Dictionary mail{{NVMAILSENDER_HOSTNAME, "127.0.0.1"},
                  {NVMAILSENDER_PORTNUMBER, server_->port("tls")},
                  {NVMAILSENDER_IS_SECURE, true},
                  {NVMAILSENDER_TRUSTED_CERTIFICATE, server_->caCertificate()},
                  {NVMAILSENDER_SENDER, "tidemark@backup.example.org"},
                  {NVMAILSENDER_RECIPIENTS, Array{Value(kRecipient)}},
                  {NVMAILSENDER_AUTHORIZATION_TYPE, int64_t{NVMailSender::kAuthCramMD5}},
                  {NVMAILSENDER_LOGIN, TestSmtpServer::kUser},
                  {NVMAILSENDER_PASSWORD, TestSmtpServer::kPassword},
                  {NVMAILSENDER_TIMEOUT, 3.0}};
  ASSERT_TRUE(setOwnMailSettings(Dictionary{{"mailSettings", mail}, {"mailReportEnabled", true}}));
  ASSERT_TRUE(setOwnPreference("iCalIntegrationEnabled", true));

  // Every run is reported, but a dry run changed nothing and is not.
  auto docs = script("Docs");
  auto planned = run(*docs, true);
  ASSERT_NE(planned, nullptr);
  EXPECT_TRUE(planned->isDryRun());
  auto record = run(*docs);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->fatalError(), nullptr) << log() << engineOutput();
  ASSERT_EQ(record->numberOfErrors(), 0);
  // The report of the successful real run must arrive before the next settings change. The dry run
  // before it must add none.
  ASSERT_TRUE(waitUntil([&] { return !server_->messages().empty(); })) << log();

  // Only failed runs: a run that succeeds goes unreported, one that left a file unsaved is.
  ASSERT_TRUE(setOwnMailSettings(Dictionary{{"mailReportOnlyOnFailure", true}}));
  ASSERT_NE(run(*docs), nullptr);
  auto broken = script("Broken", true);
  auto failed = run(*broken);
  ASSERT_NE(failed, nullptr);
  // The failure here is an unreadable item, not a fatal error. Even so, it counts as a failed run
  // for the report.
  EXPECT_GT(failed->numberOfUnreadableItems(), 0);
  // The daemon finishes its end-of-run work before it exits: every report there is, is sent.
  ASSERT_TRUE(waitUntil([&] { return server_->messages().size() >= 2; })) << log();
  stopDaemon();

  EXPECT_EQ(log().find(TestSmtpServer::kPassword), std::string::npos);
  auto received = server_->messages();
  // Two messages in all: the first Docs report and the Broken report. The second Docs run
  // succeeded under "only on failure", so it sent nothing.
  ASSERT_EQ(received.size(), 2u);
  const Dictionary& report = received[0];
  EXPECT_EQ(report.get("subject").asString().rfind("Tidemark - Docs on ", 0), 0u)
      << report.get("subject").asString();
  EXPECT_EQ(report.get("content_type").asString(), "multipart/alternative");
  // The report is the log: its times, counts and items.
  EXPECT_EQ(withoutCarriageReturns(report.get("parts")["plain"]["content"].asString()),
            withoutCarriageReturns(record->exportInFormat(KWRScriptExecution::KWRExportPlainText)));
  EXPECT_EQ(withoutCarriageReturns(report.get("parts")["html"]["content"].asString()),
            withoutCarriageReturns(record->exportInFormat(KWRScriptExecution::KWRExportHTML)));
  EXPECT_EQ(received[1].get("subject").asString().rfind("Tidemark - Broken on ", 0), 0u)
      << received[1].get("subject").asString();
  EXPECT_EQ(withoutCarriageReturns(received[1].get("parts")["plain"]["content"].asString()),
            withoutCarriageReturns(failed->exportInFormat(KWRScriptExecution::KWRExportPlainText)));

  // Each of the three runs is an event of the owner's calendar, written as the owner.
  std::string file = paths::userScheduleCalendar(owner_);
  struct stat st;
  // lstat does not follow a symlink at this path. The file must be a regular file owned by the
  // owner, with mode 0600.
  ASSERT_EQ(lstat(file.c_str(), &st), 0) << log();
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, owner_);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text;
  ASSERT_TRUE(readFile(file, &text));
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  ASSERT_NE(calendar, nullptr);
  std::vector<std::string> titles;
  for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
       event != nullptr;
       event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
    titles.push_back(icalcomponent_get_summary(event));
  }
  icalcomponent_free(calendar);
  // The titles are sorted so the comparison ignores the order in which events appear in the file.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Tidemark - Broken", "Tidemark - Docs", "Tidemark - Docs"}));
}

}  // namespace
}  // namespace tdm
