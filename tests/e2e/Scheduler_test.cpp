// Scripts that run by themselves: a real TidemarkDaemon under a private root, real engines, a
// clock the test moves through the daemon's test offset, and a recording stand-in for the
// wake-up tool.
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "common/TestUsers.h"
#include "platform/DistributedNotificationCenter.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRPrepOptions.h"
#include "support/KWRSchedulingEntry.h"
#include "support/KWRScriptExecution.h"
#include "support/Paths.h"

namespace tdm {
namespace {

using test::waitUntil;

// One day in seconds; daily schedules, the expected next dates and the clock offsets below are all
// multiples of it.
constexpr double kDay = 86400;

// Each test gets a private root, a scratch folder and a client for the daemon. The daemon's stderr
// goes to logFile_, and count() over that log is how tests see steps that leave no file behind.
class SchedulerTest : public ::testing::Test {
 protected:
  // Only paths and the client are set up here; the daemon is not started, so a test can write its
  // script documents before the daemon first looks at the scripts folder.
  void SetUp() override {
    logFile_ = root_.path() + "/daemon.log";
    offsetFile_ = root_.path() + "/clock-offset";
    scripts_ = folder_.folder("scripts");
    MessagePortClient::Options options;
    // Replies are accepted from a server running as root or as the test's own user, so the same
    // tests work whether or not they run as root.
    options.trustedServerUids = {0, geteuid()};
    client_ = std::make_unique<KWRDaemonCommunicationManager>(options);
    client_->setTimeouts(10, 10);
    // Only a root run prepares a test user; otherwise user_ stays empty and the chown and per-user
    // steps below are skipped.
    if (geteuid() == 0) user_ = test::ensureTestUser();
    // Others get read and search access to the scratch folder, so a script run as the test user
    // can reach the sources and destinations inside it.
    chmod(folder_.path().c_str(), 0755);
  }
  void TearDown() override {
    // The loop mount is detached before the daemon stops, so a failed mount test does not leave
    // the volume mounted; MNT_DETACH unmounts even if files on it are still in use.
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    if (daemon_) stopDaemon();
  }

  // Short settle and mount-retry intervals keep the waits below brief. The clock offset file is
  // the one setClockOffset writes, which lets tests move the daemon's time without touching the
  // system clock.
  void startDaemon(std::vector<std::string> environment = {}) {
    environment.push_back(root_.environmentEntry());
    environment.push_back("TIDEMARK_SCHEDULE_SETTLE_SECONDS=0.2");
    environment.push_back("TIDEMARK_MOUNT_RETRY_SECONDS=0.3");
    environment.push_back("TIDEMARK_TEST_CLOCK_OFFSET_FILE=" + offsetFile_);
    // Counting "Ready" lines before the start makes a second start in the same test wait for a new
    // line, even though the earlier daemon's lines stay in the log file.
    size_t readyBefore = count("Ready");
    test::TestProcess::Options options;
    options.environment = environment;
    options.stderrFile = logFile_;
    daemon_ = test::TestProcess::start({test::builtProgram("sbin/TidemarkDaemon"), "--foreground"},
                                       options);
    ASSERT_NE(daemon_, nullptr);
    // A fatal assertion inside this helper only returns from the helper, so the calling test goes
    // on after a failed start; its later waits then fail and print the log.
    ASSERT_TRUE(waitUntil([&] { return count("Ready") > readyBefore; })) << log();
  }
  void stopDaemon() {
    // The process is waited for after SIGTERM, so a restart or TearDown never overlaps a daemon
    // that is still exiting; reset() leaves daemon_ null, which TearDown checks.
    daemon_->kill(SIGTERM);
    daemon_->wait();
    daemon_.reset();
  }
  std::string log() const {
    std::string text;
    readFile(logFile_, &text);
    return text;
  }
  // The search restarts one character after each match, so overlapping matches count: "aa" in
  // "aaa" gives 2. Tests compare exact counts, so a message that appears one extra time fails
  // them.
  size_t count(const std::string& what) const {
    std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      n++;
    return n;
  }
  // Moves the daemon's clock this far ahead of the system's.
  void setClockOffset(double seconds) {
    // The file is replaced atomically, so the daemon never reads a half-written number;
    // std::to_string(3610.0) writes "3610.000000".
    ASSERT_TRUE(writeFileAtomically(offsetFile_, std::to_string(seconds)));
  }

  // The scripts folder becomes one of root's registered folders (and the daemon looks again).
  void registerScriptsFolder(Dictionary extraSettings = {}) {
    // Root's record (uid 0) gets scripts_ as its whole list of registered paths, replacing any
    // earlier list; extraSettings go into the top level of the document, as the wake-up commands
    // do.
    changeUserRecord(0, Dictionary{{"registeredScriptPaths", Array{scripts_}}}, extraSettings);
  }
  // Sets keys of a user's record (and of the document) through the daemon.
  void changeUserRecord(uid_t uid, const Dictionary& changes,
                        const Dictionary& documentChanges = {}) {
    // The whole document is loaded, only the given keys are changed and all of it is saved back,
    // so other users' records and other keys survive the change.
    ASSERT_TRUE(client_->loadPreferences());
    Dictionary document = client_->preferences();
    for (const auto& [key, value] : documentChanges)
      document.set(key, value);
    Dictionary users = document.get("users").asDictionary();
    Dictionary record = users.get(std::to_string(uid)).asDictionary();
    for (const auto& [key, value] : changes)
      record.set(key, value);
    users.set(std::to_string(uid), record);
    document.set("users", users);
    client_->setPreferences(document);
    ASSERT_TRUE(client_->savePreferences());
  }
  Dictionary userRecord(uid_t uid) {
    // A failed load gives an empty dictionary, so a caller polling inside waitUntil just sees
    // missing keys and tries again.
    if (!client_->loadPreferences()) return {};
    return client_->preferences().get("users")[std::to_string(uid)].asDictionary();
  }

  // A daily backup script of the test user whose next run is `first`.
  std::shared_ptr<KWRScript> scheduled(const std::string& name, Date first, bool wake = false,
                                       const std::string& prep = "") {
    KWRSchedulingEntry options;
    options.setSchedulingEnabled(true);
    // One table entry repeating every 1 day from `first`, with the stored next execution also set
    // to `first`. The expected next dates in the tests are therefore `first` plus whole days.
    options.setSchedulingTable({KWRSchedulingTableEntry(1, KWRSchedulingTableEntry::kDays, first)});
    options.setNextExecution(first);
    options.setWakeUpIfNeeded(wake);
    return backupScript(name, options, prep);
  }
  // A backup script of the test user onto the volume mounted at `volume`, started when it is
  // mounted.
  std::shared_ptr<KWRScript> watching(const std::string& name, const std::string& volume) {
    KWRSchedulingEntry options;
    options.setAutoexecuteEnabled(true);
    // The watched object and the destination are the same volume path, so a run started by the
    // mount copies onto the mounted file system.
    options.setScheduledFileSystemObject(KWRLocalFileSystemObject::withPath(volume));
    return backupScript(name, options, "", volume);
  }
  std::shared_ptr<KWRScript> backupScript(const std::string& name, KWRSchedulingEntry options,
                                          const std::string& prep, std::string destination = "") {
    // Each script gets its own source folder holding one file, file.txt, so every run has
    // something to copy and the mount test can find the copy by that name.
    std::string source = folder_.folder(name + "-source");
    if (destination.empty()) destination = folder_.folder(name + "-destination");
    writeFileAtomically(source + "/file.txt", "contents");
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    script->setSources({KWRLocalFileSystemObject::withPath(source)});
    script->setDestination(KWRLocalFileSystemObject::withPath(destination));
    // This is set on every script, so the daemon runs them even though the test user never logs
    // in.
    options.setScheduleWhenUserIsNotLoggedIn(true);
    script->setSchedulingOptions(options);
    if (!prep.empty()) {
      KWRPrepOptions before;
      before.setExecutePrepApplication(true);
      before.setPrepApplication(KWRLocalFileSystemObject::withPath(prep));
      script->setPrepOptions(before);
    }
    std::string file = scripts_ + "/" + name + ".kwzscript";
    std::string error;
    // EXPECT rather than ASSERT lets the helper still return a script; a failed write then shows
    // up as a failed wait that prints the daemon log.
    EXPECT_TRUE(script->writeToURL(Url::fileURL(file), &error)) << error;
    if (user_) {
      // A script runs as the owner of its document.
      for (const std::string& path : {source, source + "/file.txt", destination, file}) {
        // Source, file, destination and document all go to the test user, so the run, which
        // executes as the document's owner, can read the source and write the destination.
        EXPECT_EQ(chown(path.c_str(), user_->uid, user_->gid), 0) << path;
      }
    }
    // The document is read back from disk, so the returned script has the file URL the daemon uses
    // to identify it.
    return KWRScript::scriptWithPath(file);
  }
  // The schedule as stored now.
  static std::optional<Date> nextExecution(const KWRScript& script) {
    // The document is re-read on every call because the daemon writes the new next date into the
    // file after a run; an unreadable file gives nullopt.
    auto stored = KWRScript::scriptWithURL(script.scriptFileURL());
    return stored ? stored->schedulingOptions().nextExecution() : std::nullopt;
  }
  // The document changed: the daemon hears of it as from the program that saved it.
  static void announce(const KWRScript& script) {
    // The script's URL string is the notification object, which is how the daemon identifies a
    // script; kPostToAllUsers lets a daemon running under another user hear it.
    DistributedNotificationCenter::post(
        KWRScriptUpdatedDistributedNotificationName, script.scriptFileURL().absoluteString(),
        Dictionary{{"pid", static_cast<int64_t>(getpid())}},
        DistributedNotification::kDeliverImmediately | DistributedNotification::kPostToAllUsers);
  }

  Array nextRuns() {
    auto reply = client_->sendMessage(KWRDaemonMessageNextScheduledScripts);
    // A missing reply or a reply that is not an array becomes an empty list, so polling loops
    // treat it as "not yet" instead of failing.
    return reply.value && reply.value->isArray() ? reply.value->asArray() : Array{};
  }
  static Date dateOf(const Array& runs, const KWRScript& script) {
    for (const Value& run : runs) {
      if (run["URL"].asString() == script.scriptFileURL().absoluteString()) {
        return run["NextExecution"].asDate();
      }
    }
    // An unlisted script gets Date{0}, which is below any real date, so waits for a date later
    // than now keep polling until the script appears.
    return Date{0};
  }
  // Tests pair this with a finished log, so they go on only once the daemon says it could start
  // another script.
  bool idle() { return client_->canRunAScriptNow(); }

  static std::vector<std::shared_ptr<KWRScriptExecution>> logsOf(const KWRScript& script) {
    std::vector<std::shared_ptr<KWRScriptExecution>> logs;
    std::error_code ec;
    // With an error code the iterator does not throw: a logs folder that does not exist yet gives
    // an empty list.
    for (const auto& entry :
         std::filesystem::directory_iterator(paths::logsFolderForScript(script.name()), ec)) {
      auto record = KWRScriptExecution::executionWithURL(Url::fileURL(entry.path().string(), true));
      // Unfinished execution records are skipped, so a count of 1 means exactly one run has
      // completed.
      if (record && record->isFinished()) logs.push_back(record);
    }
    return logs;
  }

  // root_ and folder_ are declared first, so they are destroyed last, after the client and daemon
  // members.
  test::TempRoot root_;
  test::ScratchFolder folder_;
  std::string logFile_;
  std::string offsetFile_;
  std::string scripts_;
  // Set only when the test runs as root.
  std::optional<test::TestUser> user_;
  // Null whenever no daemon is running; TearDown and startDaemon rely on that.
  std::unique_ptr<test::TestProcess> daemon_;
  std::unique_ptr<KWRDaemonCommunicationManager> client_;
  std::string mounted_;  // unmounted at the end of the test
};

TEST_F(SchedulerTest, DueScriptsRunByThemselvesOneAfterTheOtherAndTheNextRunsAreInOrder) {
  Date now = Date::now();
  auto late = scheduled("Late", Date{now.seconds + 3 * 3600});
  auto soon = scheduled("Soon", Date{now.seconds + 3600});
  // First and Second share one due time 1.5 s ahead, so both become due together right after the
  // daemon starts, while Soon and Late stay an hour or more away.
  Date due{now.seconds + 1.5};
  auto first = scheduled("First", due);
  auto second = scheduled("Second", due);
  startDaemon();
  registerScriptsFolder();

  ASSERT_TRUE(waitUntil([&] { return logsOf(*first).size() == 1 && logsOf(*second).size() == 1; }))
      << log();
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  auto a = logsOf(*first)[0];
  auto b = logsOf(*second)[0];
  // The two runs' time spans must not overlap: one must end before the other starts.
  EXPECT_TRUE(a->endDate() <= b->startDate() || b->endDate() <= a->startDate())
      << "the two runs overlapped";
  // The trailing newline makes the match cover the whole logged command line for First's run, not
  // just a prefix of it.
  EXPECT_NE(log().find("-l " + first->scriptFileURL().path() + " -t 1 -d 3\n"), std::string::npos)
      << log();
  // Due plus one day, within 1 s: the daily step is counted from the due time, not from when the
  // run ended.
  EXPECT_NEAR(nextExecution(*first)->seconds, due.seconds + kDay, 1);
  EXPECT_NEAR(nextExecution(*second)->seconds, due.seconds + kDay, 1);

  // Soonest first; the scripts that ran come last now.
  Array runs;
  ASSERT_TRUE(waitUntil([&] {
    runs = nextRuns();
    // Waiting for First's listed date to pass now + 1 h makes sure the list shows the rebuilt
    // dates and not the ones just run.
    return runs.size() == 4 && dateOf(runs, *first).seconds > now.seconds + 3600;
  })) << log();
  for (size_t i = 1; i < runs.size(); i++) {
    EXPECT_LE(runs[i - 1]["NextExecution"].asDate(), runs[i]["NextExecution"].asDate());
  }
  // With now = 1000, Soon is at 4600, Late at 11800, and First and Second at 87401.5, so Soon and
  // Late lead the list.
  EXPECT_EQ(runs[0]["URL"].asString(), soon->scriptFileURL().absoluteString());
  EXPECT_EQ(runs[1]["URL"].asString(), late->scriptFileURL().absoluteString());

  // A script made on the command line with a schedule is registered with the daemon and listed.
  std::string other = folder_.folder("other-scripts");
  // The document goes into a folder that was never registered, so its appearing in the listing
  // depends on the command line registering it with the daemon.
  auto made =
      test::runProgram(test::builtProgram("bin/tidemark"),
                       {"script", "new", "--kind", "backup", "--source",
                        folder_.folder("Made-source"), "--dest", folder_.folder("Made-destination"),
                        "--schedule", "every 2 hours", "-o", other + "/Made.kwzscript"},
                       {.folder = "", .environment = {root_.environmentEntry()}});
  ASSERT_EQ(made.status, 0) << made.err;
  test::ProgramResult listed;
  ASSERT_TRUE(waitUntil([&] {
    listed = test::runProgram(test::builtProgram("bin/tidemark"), {"schedule"},
                              {.folder = "", .environment = {root_.environmentEntry()}});
    return listed.out.find("Made") != std::string::npos;
  })) << listed.out
      << listed.err << log();
  size_t soonAt = listed.out.find("Soon"), madeAt = listed.out.find("Made"),
         lateAt = listed.out.find("Late");
  // npos is the largest size_t, so requiring lateAt != npos after the two strict comparisons
  // proves all three names were found, with Made (every 2 hours) between Soon and Late.
  EXPECT_TRUE(soonAt < madeAt && madeAt < lateAt && lateAt != std::string::npos) << listed.out;
}

TEST_F(SchedulerTest, AScheduleMissedWhileTheDaemonWasDownRunsOnceAtTheNextStart) {
  startDaemon();
  // The first start only registers the folder in the stored preferences; the script is written
  // while the daemon is down.
  registerScriptsFolder();
  stopDaemon();
  // Three daily runs were missed.
  Date missed{Date::now().seconds - 3 * kDay - 60};
  auto docs = scheduled("Docs", missed);
  startDaemon();
  ASSERT_TRUE(waitUntil([&] { return logsOf(*docs).size() == 1 && idle(); })) << log();
  // Once the timers are rebuilt after the run, the next date is tomorrow's and nothing else ran.
  ASSERT_TRUE(waitUntil([&] { return dateOf(nextRuns(), *docs).seconds > Date::now().seconds; }))
      << log();
  // missed + 4 days = N + 86340, about tomorrow; the next date stays on the script's grid, and the
  // single log shows the three missed runs did not each run.
  EXPECT_NEAR(nextExecution(*docs)->seconds, missed.seconds + 4 * kDay, 1);
  EXPECT_EQ(logsOf(*docs).size(), 1u);
}

TEST_F(SchedulerTest, AClockSetForwardRunsWhatBecameDueAndARunDuringItsOwnRunIsSkipped) {
  Date now = Date::now();
  std::string go = folder_.path() + "/go";
  std::string prep = folder_.path() + "/wait-for-go.sh";
  // The prep program loops until the go file exists, which keeps Photos' run open for as long as
  // the test needs.
  ASSERT_TRUE(writeFileAtomically(
      prep, "#!/bin/sh\nwhile [ ! -e " + go + " ]; do sleep 0.05; done\n", 0755));
  Date hourly{now.seconds + 3600}, later{now.seconds + 2 * 3600};
  auto docs = scheduled("Docs", hourly);
  auto photos = scheduled("Photos", later, false, prep);
  startDaemon();
  registerScriptsFolder();
  ASSERT_TRUE(waitUntil([&] { return nextRuns().size() == 2; })) << log();

  // 3610 s moves the daemon's clock past Docs' hour but not past Photos' two hours, so only Docs
  // becomes due.
  setClockOffset(3600 + 10);
  ASSERT_TRUE(waitUntil([&] { return logsOf(*docs).size() == 1 && idle(); })) << log();
  EXPECT_TRUE(logsOf(*photos).empty());
  // The next date is Docs' grid time plus a day, not the shifted clock plus a day.
  EXPECT_NEAR(nextExecution(*docs)->seconds, hourly.seconds + kDay, 1);

  // Started by hand, Photos is still running when its schedule comes.
  ASSERT_EQ(client_
                ->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                              Value(photos->scriptFileURL().absoluteString()))
                .value,
            Value(true));
  // 7210 s passes Photos' own scheduled time while its manual run is still open; the skip message
  // must appear exactly once.
  setClockOffset(2 * 3600 + 10);
  ASSERT_TRUE(waitUntil([&] { return count("its scheduled run is skipped") == 1; })) << log();
  ASSERT_TRUE(writeFileAtomically(go, ""));
  ASSERT_TRUE(waitUntil([&] { return logsOf(*photos).size() == 1 && idle(); })) << log();
  // Waiting for a listed date beyond `later` makes sure the schedule was moved on after the skip,
  // not left at the skipped time.
  ASSERT_TRUE(waitUntil([&] { return dateOf(nextRuns(), *photos).seconds > later.seconds; }))
      << log();
  EXPECT_NEAR(nextExecution(*photos)->seconds, later.seconds + kDay, 1);
  EXPECT_EQ(logsOf(*photos).size(), 1u) << "the skipped run did not happen after the manual one";
}

TEST_F(SchedulerTest, WhileTheAgentRunsADueScriptWaitsForItsConfirmation) {
  // A process of the agent's name that hears the daemon's question; the test answers for it.
  std::string agent = folder_.path() + "/TidemarkAgent";
  // The helper program is copied under the agent's file name, so the process running it carries
  // that name.
  std::filesystem::copy_file(test::helperProgram("tdm_notify_helper"), agent);
  chmod(agent.c_str(), 0755);
  test::TestProcess::Options options;
  options.environment = {root_.environmentEntry()};
  auto standIn =
      test::TestProcess::start({agent, "observe", KWRAskInsterfaceToStartScheduledScript}, options);
  // The script is written only after the helper reports "ready", so the daemon's question cannot
  // go out before anyone listens.
  ASSERT_TRUE(standIn->waitForLine("ready"));
  auto docs = scheduled("Docs", Date{Date::now().seconds + 0.5});
  startDaemon();
  registerScriptsFolder();
  // The helper prints a "note " line for each notification it hears; the object must be the due
  // script's URL.
  auto asked = standIn->waitForLine("note ");
  ASSERT_TRUE(asked) << log();
  EXPECT_NE(asked->find("object=" + docs->scriptFileURL().absoluteString()), std::string::npos)
      << *asked;
  // Between the question and the answer no log exists and the daemon is idle, so the run really
  // waits for the confirmation.
  EXPECT_TRUE(logsOf(*docs).empty() && idle()) << "nothing runs before the answer";

  // The confirmation names the script by the same URL string the question carried.
  client_->sendMessage(KWRDaemonMessageConfirmLaunchScheduledScript,
                       Value(docs->scriptFileURL().absoluteString()));
  ASSERT_TRUE(waitUntil([&] { return logsOf(*docs).size() == 1 && idle(); })) << log();
  EXPECT_NE(log().find("-l " + docs->scriptFileURL().path() + " -t 1 -d 3\n"), std::string::npos);
  standIn->kill(SIGTERM);
  standIn->wait();
}

TEST_F(SchedulerTest, TheWakeToolGetsTheEarliestDateAndIsCancelledWhenNothingAsksForIt) {
  std::string record = folder_.path() + "/wake-record";
  std::string tool = test::helperProgram("tdm_record_args");
  Date now = Date::now();
  // Both dates are whole seconds, so the epoch text built below matches the integer the daemon
  // puts in place of {epoch}.
  Date inTwoHours{std::floor(now.seconds) + 2 * 3600}, inOneHour{std::floor(now.seconds) + 3600};
  auto backup = scheduled("Backup", inTwoHours, true);
  auto early = scheduled("Early", inOneHour, true);
  // NoWake is due sooner (30 min) but does not ask for a wake-up, so the wake tool must be set to
  // Early's one-hour time instead.
  scheduled("NoWake", Date{now.seconds + 1800});
  startDaemon();
  // The commands hold the placeholder "{epoch}"; the recording tool appends its arguments to the
  // record file, so the file shows each call in order.
  registerScriptsFolder(
      Dictionary{{"wakeUpCommand", Array{tool, record, "set", "{epoch}"}},
                 {"wakeUpCancelCommand", Array{tool, record, "cancel", "{epoch}"}}});
  auto epoch = [](Date date) { return std::to_string(static_cast<long long>(date.toUnix())); };
  auto recorded = [&] {
    std::string text;
    readFile(record, &text);
    return text;
  };
  std::string expected = "set " + epoch(inOneHour) + "\n";
  ASSERT_TRUE(waitUntil([&] { return recorded() == expected; })) << recorded() << log();

  // The earliest script no longer runs by itself: the wake-up moves to the next one.
  KWRSchedulingEntry off = early->schedulingOptions();
  off.setSchedulingEnabled(false);
  early->setSchedulingOptions(off);
  ASSERT_TRUE(early->synchronize());
  announce(*early);
  // Turning Early off first cancels the old wake-up with its own epoch, then sets Backup's
  // two-hour time.
  expected += "cancel " + epoch(inOneHour) + "\nset " + epoch(inTwoHours) + "\n";
  ASSERT_TRUE(waitUntil([&] { return recorded() == expected; })) << recorded() << log();
  ASSERT_TRUE(client_->loadPreferences());
  Value registered = client_->preferences().get("autoWakupPrefs");
  // The stored state holds the next date and the cancel command with {epoch} already filled in
  // with Backup's time.
  EXPECT_EQ(registered["nextDate"].asDate(), inTwoHours);
  EXPECT_EQ(registered["cancelcommand"], Value(Array{tool, record, "cancel", epoch(inTwoHours)}));

  // Switched off, the daemon schedules nothing and wakes nobody; switched on, all is back. A
  // user who is no administrator cannot switch it.
  auto tidemark = [&](const std::string& onOff, std::optional<uid_t> uid = std::nullopt) {
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.uid = uid;
    std::vector<std::string> argv = {test::builtProgram("bin/tidemark"), "schedule"};
    if (!onOff.empty()) argv.push_back(onOff);
    auto process = test::TestProcess::start(argv, options);
    std::string out;
    while (auto line = process->readLine())
      out += *line + "\n";
    return std::make_pair(process->wait(), out);
  };
  if (user_) {
    // A non-administrator's "off" must fail and leave the daemon enabled.
    EXPECT_NE(tidemark("off", user_->uid).first, 0);
    EXPECT_EQ(client_->sendMessage(KWRDaemonMessageIsKeepwellEnabled).value, Value(true));
  }
  EXPECT_EQ(tidemark("off").first, 0);
  // Switching off cancels the pending wake-up and empties the list of next runs.
  expected += "cancel " + epoch(inTwoHours) + "\n";
  ASSERT_TRUE(waitUntil([&] { return recorded() == expected; })) << recorded() << log();
  EXPECT_TRUE(nextRuns().empty());
  EXPECT_NE(tidemark("").second.find("switched off"), std::string::npos);
  EXPECT_EQ(tidemark("on").first, 0);
  // Switching on sets Backup's wake-up again; two scripts are listed, Backup and NoWake, because
  // Early stays disabled.
  expected += "set " + epoch(inTwoHours) + "\n";
  ASSERT_TRUE(waitUntil([&] { return recorded() == expected; })) << recorded() << log();
  EXPECT_EQ(nextRuns().size(), 2u);
}

TEST_F(SchedulerTest, AWatchedVolumeStartsItsScriptWhenMountedOrAfterTheRunGoingOn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  std::string image = folder_.path() + "/volume.img";
  // The new file system's root belongs to the user the script runs as, so the backup can write
  // onto it; without a test user it is root's.
  std::string owner = user_ ? std::to_string(user_->uid) + ":" + std::to_string(user_->gid) : "0:0";
  ASSERT_EQ(test::runProgram("/usr/sbin/mke2fs",
                             {"-q", "-F", "-t", "ext2", "-E", "root_owner=" + owner, image, "4M"})
                .status,
            0);
  std::string volume = folder_.folder("Volume");
  auto onMount = watching("OnMount", volume);
  std::string go = folder_.path() + "/go";
  std::string prep = folder_.path() + "/wait-for-go.sh";
  ASSERT_TRUE(writeFileAtomically(
      prep, "#!/bin/sh\nwhile [ ! -e " + go + " ]; do sleep 0.05; done\n", 0755));
  // Other is due only in an hour, so it runs only when started by hand, and its prep program holds
  // that run open until go exists.
  auto other = scheduled("Other", Date{Date::now().seconds + 3600}, false, prep);
  startDaemon();
  registerScriptsFolder();
  ASSERT_TRUE(waitUntil([&] {
    // Only Other is listed: the watched script has no timed entry and shows up only through its
    // "watches" log line.
    return nextRuns().size() == 1 && count(onMount->scriptFileURL().path() + " watches") == 1;
  })) << log();
  auto mount = [&] {
    ASSERT_EQ(test::runProgram("/usr/bin/mount", {"-o", "loop", image, volume}).status, 0);
    // mounted_ is recorded right after the mount, so TearDown detaches the volume if the test
    // fails later.
    mounted_ = volume;
  };

  mount();
  ASSERT_TRUE(waitUntil([&] { return logsOf(*onMount).size() == 1 && idle(); })) << log();
  // The logged command for this mount-started run carries -t 2, where the timed runs in the other
  // tests show -t 1.
  EXPECT_NE(log().find("-l " + onMount->scriptFileURL().path() + " -t 2 -d 3\n"), std::string::npos)
      << log();
  std::string copied;
  EXPECT_TRUE(waitUntil([&] {
    std::error_code ec;
    // file.txt is searched for anywhere below the volume, and the wait succeeds only once the copy
    // can be read.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume, ec)) {
      if (entry.path().filename() == "file.txt") return readFile(entry.path().string(), &copied);
    }
    return false;
  })) << "the backup went onto the mounted volume";
  // A plain unmount, not a detach, must succeed, so nothing still holds files on the volume;
  // clearing mounted_ keeps TearDown from unmounting again.
  ASSERT_EQ(umount2(volume.c_str(), 0), 0);
  mounted_.clear();

  // Mounted while another script runs, the watched one waits for that run to end.
  ASSERT_EQ(client_
                ->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                              Value(other->scriptFileURL().absoluteString()))
                .value,
            Value(true));
  mount();
  // Two or more wait messages show the daemon tried again (every 0.3 s, from startDaemon) while
  // Other still ran.
  ASSERT_TRUE(waitUntil([&] { return count("waits for the run going on") >= 2; }))
      << "tried again while the other run goes on\n"
      << log();
  EXPECT_EQ(logsOf(*onMount).size(), 1u);
  ASSERT_TRUE(writeFileAtomically(go, ""));
  // Releasing Other's prep lets its run end; the watched script then runs once more, giving two
  // logs.
  ASSERT_TRUE(waitUntil([&] { return logsOf(*onMount).size() == 2 && idle(); })) << log();
  EXPECT_EQ(logsOf(*other).size(), 1u);
  auto first = logsOf(*other)[0];
  for (const auto& run : logsOf(*onMount)) {
    // None of the watched script's runs may overlap Other's run.
    EXPECT_TRUE(run->endDate() <= first->startDate() || first->endDate() <= run->startDate());
  }
}

TEST_F(SchedulerTest, AfterNDaysWithoutAFinishedRunAReminderIsQueuedOnceADay) {
  uid_t uid = user_ ? user_->uid : geteuid();
  Date now = Date::now();
  // With a 3-day interval, a last date 4 days back is already one day past due when the daemon
  // starts.
  Date lastRun{now.seconds - 4 * kDay};
  startDaemon();
  changeUserRecord(uid, Dictionary{{"reminderEnabled", true},
                                   {"reminderDayInterval", int64_t{3}},
                                   {"lastReminderDate", lastRun}});
  auto reminders = [&](Dictionary record) {
    std::vector<std::shared_ptr<KWRError>> found;
    for (const Value& form : record.get("Errors").asArray()) {
      auto error = decodeObjectAs<KWRError>(form);
      // Only errors with code 20001 count as reminders; other entries of the record's Errors are
      // ignored.
      if (error && error->code() == 20001) found.push_back(error);
    }
    return found;
  };
  // The reminder is recorded, logged and handed to the agent in steps of their own: wait for all.
  const std::string trigger = root_.path() + "/run/tidemark/agent/" + std::to_string(uid);
  Dictionary record;
  ASSERT_TRUE(waitUntil([&] {
    record = userRecord(uid);
    return !reminders(record).empty() && record.get("nextReminderDate").isDate() &&
           count("reminded") == 1 && access(trigger.c_str(), F_OK) == 0;
  })) << log();
  // The reminder carries the last backup date it was based on, here lastRun.
  EXPECT_NEAR(reminders(record)[0]->userInfo().get("lastBackup").asDate().seconds, lastRun.seconds,
              1);
  // The next reminder is about one day after the daemon first handled the record, within 60 s.
  EXPECT_NEAR(record.get("nextReminderDate").asDate().seconds, now.seconds + kDay, 60);
  // The user's agent was called for: its trigger file was touched.
  struct stat triggerStatus;
  ASSERT_EQ(stat(trigger.c_str(), &triggerStatus), 0);
  EXPECT_NEAR(static_cast<double>(triggerStatus.st_mtim.tv_sec), Date::now().toUnix(), 60);
  if (user_) {
    test::TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.uid = uid;
    auto status = test::TestProcess::start({test::builtProgram("bin/tidemark"), "status"}, options);
    std::string out;
    while (auto line = status->readLine())
      out += *line + "\n";
    EXPECT_EQ(status->wait(), 0);
    EXPECT_NE(out.find("error 20001: Time for a backup"), std::string::npos) << out;
  }

  // Not again the same day, whatever changes; the next day once more (the reminder still
  // waiting is not doubled).
  EXPECT_EQ(count("reminded"), 1u);
  changeUserRecord(uid, Dictionary{{"numberOfLogsToKeep", int64_t{4}}});
  setClockOffset(kDay / 2);
  // Waiting until the changed key is stored shows the daemon handled the change at half a day
  // ahead without reminding again.
  ASSERT_TRUE(waitUntil([&] { return userRecord(uid).get("numberOfLogsToKeep").asInt() == 4; }));
  // kDay + 60 moves the clock past the next reminder date (about now + 1 day), so one more
  // reminder is due.
  setClockOffset(kDay + 60);
  ASSERT_TRUE(waitUntil([&] {
    // Once the next reminder date has moved beyond now + 1.5 days, the second reminder has been
    // handled.
    return userRecord(uid).get("nextReminderDate").asDate().seconds > now.seconds + 1.5 * kDay &&
           count("reminded") >= 2;
  })) << log();
  EXPECT_EQ(count("reminded"), 2u) << log();
  // The second reminder is logged, but the Errors list still holds a single reminder.
  EXPECT_EQ(reminders(userRecord(uid)).size(), 1u);
}

TEST_F(SchedulerTest, TheOwnersCalendarHoldsOneRepeatingEventPerScheduleEntry) {
  if (!user_) GTEST_SKIP() << "needs a test user with a home folder";
  uid_t uid = user_->uid;
  std::string home = paths::homeFolder(uid);
  ASSERT_TRUE(makeDirectories(home.substr(0, home.rfind('/'))));
  // The data folder is created with mode 0700, and all the folders on the way are given to the
  // test user below.
  ASSERT_TRUE(makeDirectories(home + "/.local/share/tidemark", 0700));
  for (const std::string& folder :
       {home, home + "/.local", home + "/.local/share", home + "/.local/share/tidemark"}) {
    ASSERT_EQ(chown(folder.c_str(), uid, user_->gid), 0);
  }
  // What an earlier daemon left: a schedule that no longer exists, a run of last week and one
  // of seven months ago.
  Date now = Date::now();
  // DTSTART and DTSTAMP use the same UTC stamp; lines end in CRLF as iCalendar requires.
  auto event = [](const std::string& uid, const std::string& kind, Date start) {
    char stamp[32];
    time_t t = static_cast<time_t>(start.toUnix());
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", gmtime(&t));
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" + stamp + "\r\nDTSTART:" + stamp +
           "\r\nSUMMARY:" + uid + "\r\nX-TIDEMARK-KIND:" + kind + "\r\nEND:VEVENT\r\n";
  };
  std::string file = paths::userScheduleCalendar(uid);
  // Of these three events, only recent-run is expected to remain: the schedule of a script that
  // does not exist and the seven-month-old run must both be gone.
  ASSERT_TRUE(writeFileAtomically(file,
                                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" +
                                      event("KWZRE-gone-0", "schedule", now) +
                                      event("recent-run", "run", Date{now.seconds - 7 * kDay}) +
                                      event("old-run", "run", Date{now.seconds - 210 * kDay}) +
                                      "END:VCALENDAR\r\n",
                                  0600));
  ASSERT_EQ(chown(file.c_str(), uid, user_->gid), 0);

  auto daily = scheduled("Daily", Date{now.seconds + 3600});
  KWRSchedulingEntry twice;
  twice.setSchedulingEnabled(true);
  // One entry every 2 hours and one every month; each entry must become an event of its own.
  twice.setSchedulingTable(
      {KWRSchedulingTableEntry(2, KWRSchedulingTableEntry::kHours, Date{now.seconds + 600}),
       KWRSchedulingTableEntry(1, KWRSchedulingTableEntry::kMonths, Date{now.seconds + kDay})});
  twice.setNextExecution(Date{now.seconds + 600});
  auto twoEntries = backupScript("TwoEntries", twice, "");
  startDaemon();
  // Calendar output is switched on for the user before the folder is registered.
  changeUserRecord(uid, Dictionary{{"iCalIntegrationEnabled", true}});
  registerScriptsFolder();

  // The map is keyed by each event's UID, as the loop below fills it.
  std::map<std::string, std::string> rules;  // summary -> RRULE of each event
  ASSERT_TRUE(waitUntil([&] {
    std::string text;
    if (!readFile(file, &text)) return false;
    // Text that does not parse, for example while the file is being rewritten, gives null, and the
    // poll just tries again.
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    if (calendar == nullptr) return false;
    rules.clear();
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         e != nullptr; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      icalproperty* rule = icalcomponent_get_first_property(e, ICAL_RRULE_PROPERTY);
      std::string text;
      if (rule != nullptr) {
        icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
        text = icalrecurrencetype_as_string(&recurrence);
      }
      // An event without an RRULE maps to an empty string, which is how recent-run is expected.
      rules[icalcomponent_get_uid(e)] = text;
    }
    // The parsed calendar is freed on every pass, because the wait may parse the file many times.
    icalcomponent_free(calendar);
    return rules.size() == 4;
  })) << log();
  // Event UIDs are "KWZRE-", the script's URL, "-" and the index of the schedule entry.
  std::string dailyKey = "KWZRE-" + daily->scriptFileURL().absoluteString() + "-0";
  std::string twoKey = "KWZRE-" + twoEntries->scriptFileURL().absoluteString() + "-";
  // An interval of 1 gives no INTERVAL part: 1 day becomes FREQ=DAILY and 1 month FREQ=MONTHLY,
  // while 2 hours adds INTERVAL=2.
  EXPECT_EQ(rules, (std::map<std::string, std::string>{{dailyKey, "FREQ=DAILY"},
                                                       {twoKey + "0", "FREQ=HOURLY;INTERVAL=2"},
                                                       {twoKey + "1", "FREQ=MONTHLY"},
                                                       {"recent-run", ""}}));
  struct stat st;
  // lstat checks the file itself; after the daemon rewrites it, it must still belong to the user
  // with mode 0600.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tdm
