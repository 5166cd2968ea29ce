/*
 * Tests for the script controller: how it prepares one preflight per source, warns before mass
 * deletions, runs the application and shutdown set to follow a run, keeps the destination's script
 * record, checks free space and recorded root file systems, waits for missing disks, and stores
 * ignored errors in the script document. Whole runs go through ControllerRun, which is started,
 * joined, and then read through its record of sent errors, copies and finished runs. Alerts are
 * fetched with waitForAlert by their code and answered with setResult from the test thread. Calls
 * that block on an alert run in std::async. Tests that need loop mounts of mke2fs images skip
 * unless run as root.
 */
#include "engine/run/KWRScriptController.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "ControllerTestParts.h"
#include "common/FakeDaemon.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflight.h"
#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRCopyScriptController.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Localization.h"

namespace controller_test {
namespace {

namespace fs = std::filesystem;
using tdm::test::ScratchFolder;

// Unmounts a mount point when it goes away (before the folders holding it are removed).
struct MountGuard {
  // Mount point to detach; while empty the destructor does nothing, so a test sets it only after
  // its mount succeeded.
  std::string target;
  // Declared after the ScratchFolder in its test, so it is destroyed first and the image is
  // detached before its folders are removed.
  ~MountGuard() {
    // MNT_DETACH detaches lazily, so this also succeeds while the mount is still busy.
    if (!target.empty()) umount2(target.c_str(), MNT_DETACH);
  }
};

// An ext2 image of `megabytes` MiB holding a copy of `content` (when given).
std::string makeImage(ScratchFolder& dir, const std::string& name, int megabytes,
                      const std::string& content = "") {
  std::string image = dir / name;
  // -q keeps mke2fs quiet and -F lets it format a regular file instead of a block device.
  std::vector<std::string> args{"mke2fs", "-q", "-F", "-t", "ext2"};
  // With no content the file system is left empty; with content, -d fills it from that folder when
  // it is made.
  if (!content.empty()) {
    args.push_back("-d");
    args.push_back(content);
  }
  args.push_back(image);
  // The size goes last with an M suffix, e.g. 4 becomes "4M".
  args.push_back(std::to_string(megabytes) + "M");
  // An empty path tells the caller the image could not be made; every caller asserts against it.
  if (tdm::test::runProgram(args) != 0) return {};
  return image;
}

// prepare reports failure by throwing a raw exception pointer; this turns it into a return value
// so it can come back through std::async, and nullptr means preparation succeeded. The caller owns
// the returned exception and wraps it in KWRCopyObjectExceptionPtr.
KWRCopyObjectException* prepareError(KWRScriptController& controller,
                                     std::deque<KWRPreflight*>* queue) {
  try {
    controller.prepare(queue);
  } catch (KWRCopyObjectException* raw) {
    return raw;
  }
  return nullptr;
}

TEST(ScriptControllerTest, PrepareMakesOnePreflightPerSourceAgainstOneDestination) {
  ScratchFolder dir;
  dir.folder("a");
  dir.folder("b");
  dir.folder("dest");
  // Runs once with one source and once with two, so the one-per-source rule and the order of the
  // queue are both checked.
  for (const std::vector<std::string>& sources :
       {std::vector<std::string>{dir / "a"}, std::vector<std::string>{dir / "a", dir / "b"}}) {
    SCOPED_TRACE(sources.size());
    auto script = backupScript(dir / "s.kwzscript", sources, dir / "dest");
    auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface);
    KWRUtilFilterController filters(script);
    // The filter controller is set before prepare is called.
    controller->setFilterController(&filters);
    std::deque<KWRPreflight*> queue;
    // The preflights are pushed onto the caller's queue, and the test deletes them at the end of
    // each pass.
    controller->prepare(&queue);

    auto destination = KWRObjectRef<KWRFSObjectInfo>::adopt(controller->copyDestination());
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->name(), "dest");
    ASSERT_EQ(queue.size(), sources.size());
    for (size_t i = 0; i < queue.size(); i++) {
      // Each queued preflight is of the deleting-in-destination kind.
      EXPECT_NE(dynamic_cast<KWRPreflightFSBackupDeletingInDest*>(queue[i]), nullptr);
      EXPECT_EQ(queue[i]->sourceRoot()->name(), fs::path(sources[i]).filename().string());
      // Compared by pointer: every preflight shares the one destination object the controller
      // holds, not a copy of it.
      EXPECT_EQ(queue[i]->destinationRoot(), destination.get());
    }
    // The volumes were probed for the copy settings.
    EXPECT_TRUE(controller->copySettings().params.supportsSymlinks);
    EXPECT_NE(controller->copySettings().copyBufferSize, 0u);
    for (KWRPreflight* p : queue)
      delete p;
  }
}

TEST(ScriptControllerTest, MassDeletionWarningsCarryTheShareAndWaitByIt) {
  ScratchFolder dir;
  dir.folder("a");
  auto script = backupScript(dir / "s.kwzscript", {dir / "a"}, dir / "a2");
  struct Case {
    uint32_t scanned;
    uint32_t deleted;
    bool warns;
    int64_t percentage;
    int64_t removed;
    double wait;
  };
  // Expected values per case: 15 deleted of 100 gives percentageDisplay 10 and a 60 s wait; 60 of
  // 100 gives 60 and 300 s; 1500 of 20000 gives percentage 0 but filesRemoved 1500 and 60 s; 5 of
  // 100 gives no warning.
  for (const Case& c : {Case{100, 15, true, 10, 0, 60}, Case{100, 60, true, 60, 0, 300},
                        Case{20000, 1500, true, 0, 1500, 60}, Case{100, 5, false, 0, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.deleted) + " of " + std::to_string(c.scanned));
    KWRUtilStatistics statistics;
    statistics.scannedFiles = c.scanned;
    // Only deletions on the right side are counted, which is why deletedLeft is expected to be 0.
    statistics.actionsToDoOnFile.counters[KWCountDeletedRight] = c.deleted;
    KWRRunServices services;
    services.statistics = &statistics;
    auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface, services);
    // preflightEnded blocks while its alert is open, so it runs on another thread and this thread
    // answers the alert.
    auto ended = std::async(std::launch::async, [&] { controller->preflightEnded(); });
    if (!c.warns) {
      // Without a warning the call returns by itself, and no alert may be current afterwards.
      ended.get();
      EXPECT_EQ(KWRUtilAlert::currentAlert(), nullptr);
      continue;
    }
    // Waits for the alert raised with code 30000, the same code a later test marks as ignored.
    auto alert = waitForAlert(30000);
    ASSERT_NE(alert, nullptr);
    const tdm::Dictionary info = alert->copyError()->userInfo();
    EXPECT_EQ(info.get("percentageDisplay").asInt(), c.percentage);
    EXPECT_EQ(info.get("filesRemoved").asInt(), c.removed);
    EXPECT_EQ(info.get("deletedRight").asInt(), c.deleted);
    EXPECT_EQ(info.get("deletedLeft").asInt(), 0);
    EXPECT_TRUE(info.has("scriptObject"));
    double left = secondsLeft(*alert);
    // Leaves up to ten seconds for the time between the countdown starting and this reading, e.g.
    // a 60 s wait must show more than 50 and at most 60 seconds left.
    EXPECT_GT(left, c.wait - 10);
    EXPECT_LE(left, c.wait);
    // Answering releases preflightEnded; without it ended.get() below would block.
    alert->setResult(0);
    ended.get();
  }
}

// The answer to the warning decides, and only a run that succeeded runs the post-execution
// application and shuts the computer down.
TEST(ScriptControllerTest, AnsweredDeletionWarningStopsAndOnlyASuccessfulRunRunsThePostSteps) {
  tdm::test::TempRoot root;
  // The fake daemon answers preference requests with an empty dictionary and shutdown requests
  // with true, and keeps every request for the checks below.
  tdm::test::FakeDaemon daemon({{KWRDaemonMessagePreferences, tdm::Value(tdm::Dictionary{})},
                                {KWRDaemonMessageShutdownComputer, true}});
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  writeFiles(dir / "src", "f", 85);
  writeFiles(dir / "dest", "f", 85);
  // 85 files are shared and 15 exist only in the destination, so a mirror would delete 15 of 100:
  // the 10 shown in the first warning below.
  writeFiles(dir / "dest", "extra", 15);
  auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
  KWRBackupOptions options = script->backupOptions();
  // The source's files are compared with the destination's root itself rather than with a
  // subfolder named after the source.
  options.setBackupToDestinationRoot(true);
  script->setBackupOptions(options);
  // The program gets its own path as its only argument, however its name reads to a shell.
  std::string record = dir / "post-runs";
  std::string program =
      dir.file("after $(touch injected) run",
               "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$#\" >> '" + record + "'\n");
  chmod(program.c_str(), 0755);
  KWRPostExecutionOptions post;
  post.setExecuteApplication(true);
  post.setPostApplication(KWRLocalFileSystemObject::withPath(program));
  post.setPostAction(KWRPostExecutionOptions::kShutDown);
  script->setPostExecutionOptions(post);
  // The options are saved to the script's document before any run.
  ASSERT_TRUE(script->synchronize());
  // Re-reads the shutdown requests the daemon has received so far, each time it is called.
  auto shutdowns = [&] { return daemon.requestsWithIdentifier(KWRDaemonMessageShutdownComputer); };

  {
    ControllerRun run(script);
    run.start();
    auto alert = waitForAlert(30000);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->copyError()->userInfo().get("percentageDisplay").asInt(), 10);
    // Answer 1 stops the run: it ends with error 5000 and the extra file stays.
    alert->setResult(1);
    run.join();
    EXPECT_EQ(run.record.sentErrors, std::vector<int>{5000});
    EXPECT_TRUE(fs::exists(dir / "dest/extra0"));
  }
  EXPECT_TRUE(shutdowns().empty());

  {
    // A failed run: preview is refused.
    ControllerRun run(script, {}, true);
    run.start();
    run.join();
    // This run fails with 1050 before anything is copied.
    EXPECT_EQ(run.record.sentErrors, std::vector<int>{1050});
  }
  EXPECT_TRUE(shutdowns().empty());
  // The record file was never created, so neither failing run started the application.
  EXPECT_FALSE(fs::exists(record));

  {
    ControllerRun run(script);
    run.start();
    auto alert = waitForAlert(30000);
    ASSERT_NE(alert, nullptr);
    // Answer 0 continues: the mirror deletes the 15 extra files and the run finishes once without
    // errors.
    alert->setResult(0);
    run.join();
    EXPECT_TRUE(run.record.sentErrors.empty());
    EXPECT_EQ(run.record.finished, 1);
    EXPECT_FALSE(fs::exists(dir / "dest/extra0"));
  }
  // Exactly one shutdown request, coming from the one successful run.
  EXPECT_EQ(shutdowns().size(), 1u);
  std::ifstream runs(record);
  std::stringstream text;
  text << runs.rdbuf();
  // One line only: the application ran once, from its own path, with no arguments.
  EXPECT_EQ(text.str(), program + "|0\n");
  // Neither the scratch folder nor the working directory holds the file the command in the
  // program's name would create if a shell read it.
  EXPECT_FALSE(fs::exists(dir / "injected"));
  EXPECT_FALSE(fs::exists("injected"));
  // The owner's date of the last run went back to the daemon.
  auto saved = daemon.requestsWithIdentifier(KWRDaemonMessageSetPreferences);
  ASSERT_FALSE(saved.empty());
  // The date is stored under the script owner's uid, written as a string key.
  EXPECT_TRUE(
      saved.back().argument["users"][std::to_string(script->uid())]["lastExecutionDate"].isDate());
}

// Sets an environment variable for the life of the object.
struct ScopedEnvironment {
  // The last argument 1 overwrites any value already set.
  ScopedEnvironment(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
  ~ScopedEnvironment() { unsetenv(name); }
  const char* name;
};

// Who is there to answer the mass-deletion question decides: nothing is deleted unless someone
// says "continue", or the script allows it in runs nobody watches; emptying the destination
// needs "continue" even from a script that ignores the question.
TEST(ScriptControllerTest, MassDeletionsHappenOnlyWhenSomeoneOrTheScriptSaysSo) {
  tdm::test::TempRoot root;
  // No alert is answered in these cases, so they rely on the shortened wait below to let the
  // question expire.
  constexpr int kNoAnswer = -1;
  struct Case {
    const char* name;
    int kept;  // files the source still has, of 20
    bool unattendedAllowed;
    bool ignored;  // "don't ask again" chosen earlier
    int answer;
    int error;     // of the run, 0 for none
    bool deleted;  // the destination lost the files the source lost
  };
  // Each case gives the error the run must send and whether the destination lost the files the
  // source lacks, for 15 or 0 of 20 files kept.
  for (const Case& c : {
           Case{"no answer", 15, false, false, kNoAnswer, 3060, false},
           Case{"no answer, unattended allowed", 15, true, false, kNoAnswer, 0, true},
           Case{"dismissed by a stop", 15, false, false, KWRAlertResultDismissed, 5000, false},
           Case{"continue", 15, false, false, 0, 0, true},
           Case{"emptied, ignored, unattended allowed", 0, true, true, kNoAnswer, 3060, false},
           Case{"emptied, continue", 0, false, true, 0, 0, true},
       }) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    dir.folder("src");
    dir.folder("dest");
    writeFiles(dir / "src", "f", c.kept);
    // writeFiles names files from f0 upward, so with 15 kept the destination's f15 to f19 are the
    // ones a mirror would delete.
    writeFiles(dir / "dest", "f", 20);
    auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
    KWRBackupOptions options = script->backupOptions();
    options.setBackupToDestinationRoot(true);
    script->setBackupOptions(options);
    script->setAllowMassDeletionWhenUnattended(c.unattendedAllowed);
    // Marks the mass-deletion code 30000 as ignored, as a "don't ask again" answer would.
    if (c.ignored) script->setIgnoredErrorCodesIndexes({30000});
    ASSERT_TRUE(script->synchronize());
    std::optional<ScopedEnvironment> shortWait;
    // Shortens the alert's wait to 0.2 seconds for unanswered cases only; the optional removes the
    // variable again at the end of each pass.
    if (c.answer == kNoAnswer) shortWait.emplace("TIDEMARK_ALERT_WAIT_SECONDS", "0.2");

    ControllerRun run(script);
    run.start();
    if (c.answer != kNoAnswer) {
      auto alert = waitForAlert(30000);
      ASSERT_NE(alert, nullptr);
      // Emptying a side is never answered for good.
      EXPECT_EQ(alert->copyError()->canBeIgnored(), c.kept != 0);
      alert->setResult(c.answer);
    }
    run.join();
    EXPECT_EQ(run.record.sentErrors, c.error ? std::vector<int>{c.error} : std::vector<int>{});
    EXPECT_EQ(fs::exists(dir / "dest/f19"), !c.deleted);
    // f0 is still in the source unless it was emptied, so it must survive every case but those.
    EXPECT_TRUE(fs::exists(dir / "dest/f0") || c.kept == 0);
  }
}

// The destination's record of its script is the engine's own file: a mirror into the
// destination's root neither deletes it nor counts it among the items to delete.
TEST(ScriptControllerTest, AMirrorToTheDestinationRootKeepsTheScriptRecord) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  writeFiles(dir / "src", "f", 3);
  auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
  KWRBackupOptions options = script->backupOptions();
  options.setBackupToDestinationRoot(true);
  script->setBackupOptions(options);
  ASSERT_TRUE(script->synchronize());
  // Runs twice so that the second run finds the record the first one left in the destination, the
  // case where a mirror could delete it.
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    ControllerRun run(script);
    run.start();
    run.join();
    EXPECT_TRUE(run.record.sentErrors.empty());
    EXPECT_TRUE(fs::exists(dir / "dest/.TDMBackupScript"));
    // No recorded copy action is a deletion, so the record was not counted among the items to
    // delete.
    for (const auto& [action, error] : run.record.copies) {
      EXPECT_FALSE(action->isDelete()) << action->getInfoRight()->name();
    }
  }
}

TEST(ScriptControllerTest, ADestinationTooSmallStopsTheRunUnlessTheErrorIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  // The 4 MiB image is smaller than the 8 MiB file below.
  std::string image = makeImage(dir, "small.img", 4);
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(dir.mount("dest", "ext2", image, "loop"));
  // 8 << 20 is 8388608 bytes, written as eight 1 MiB chunks.
  constexpr int64_t kSize = 8 << 20;
  {
    std::ofstream big(dir / "src/big", std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 8; i++)
      big << chunk;
  }
  auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
  {
    ControllerRun run(script);
    run.start();
    run.join();
    ASSERT_EQ(run.record.sentErrors, std::vector<int>{3050});
    ASSERT_TRUE(run.record.errorInfo);
    const tdm::Dictionary& info = *run.record.errorInfo;
    EXPECT_GT(info.get("availableSizeOnDest").asInt(), 0);
    // The free space reported lies between zero and the image's 4 MiB.
    EXPECT_LT(info.get("availableSizeOnDest").asInt(), 4 << 20);
    // Nothing is in the destination yet, so the whole file counts as data to write and nothing as
    // data to delete.
    EXPECT_EQ(info.get("preflightResult.sizeRight").asInt(), kSize);
    EXPECT_EQ(info.get("preflightResult.sizeToDeleteRight").asInt(), 0);
  }
  // Marks 3050, the error the first run sent, as ignored and saves it before the second run.
  script->setIgnoredErrorCodesIndexes({3050});
  ASSERT_TRUE(script->synchronize());
  {
    ControllerRun run(script);
    run.start();
    run.join();
    // The copy itself goes as far as the space allows; the run is not ended for lack of it.
    EXPECT_TRUE(run.record.sentErrors.empty());
    // The run still ends once, normally.
    EXPECT_EQ(run.record.finished, 1);
  }
}

// A sparse file takes the space of its data only, and so does its copy: a file far larger than
// the destination's free space fits when its data does.
TEST(ScriptControllerTest, ASparseFileNeedsOnlyTheSpaceOfItsData) {
  if (geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  std::string image = makeImage(dir, "small.img", 4);
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(dir.mount("dest", "ext2", image, "loop"));
  // 64 MiB, far more than the 4 MiB image can hold if the holes were written out.
  constexpr off_t kSize = off_t{64} << 20;
  // Data at the start, just past the middle at an offset that is not a multiple of 4096, and in
  // the last 4096 bytes: 12 KiB of data in all.
  const off_t dataAt[] = {0, kSize / 2 + 12345, kSize - 4096};
  {
    int fd = open((dir / "src/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate leaves the whole file as one hole until the writes below.
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    std::string block(4096, 'S');
    for (off_t at : dataAt)
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), at), 4096);
    close(fd);
  }
  auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
  ControllerRun run(script);
  run.start();
  run.join();
  // Unlike the 8 MiB dense file, no space error is sent.
  EXPECT_EQ(run.record.sentErrors, std::vector<int>{});
  struct stat copy;
  // Without backing up to the destination's root, the copy lands in a folder named after the
  // source.
  ASSERT_EQ(stat((dir / "dest/src/sparse").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, kSize);
  // st_blocks counts 512-byte units, so this bounds the space the copy takes, not its length.
  EXPECT_LT(copy.st_blocks * 512, 1 << 20) << "the holes were written out";
  std::ifstream copied(dir / "dest/src/sparse", std::ios::binary);
  // Each data block must come back unchanged at its offset.
  for (off_t at : dataAt) {
    std::string read(4096, '\0');
    copied.seekg(at);
    copied.read(read.data(), 4096);
    EXPECT_EQ(read, std::string(4096, 'S')) << at;
  }
}

// A disk that is not mounted leaves its mount point behind: an empty folder on another file
// system. Taken for the source, it would have a mirror delete the whole backup; taken for the
// destination, the backup would fill the system disk. The script remembers which file systems
// its roots lay on, and a run that finds another one fails before anything is compared.
TEST(ScriptControllerTest, ARootWhoseDiskIsNotMountedFailsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
  tdm::test::TempRoot root;
  for (bool diskIsSource : {false, true}) {
    SCOPED_TRACE(diskIsSource ? "source disk" : "destination disk");
    ScratchFolder dir;
    dir.folder("content");
    writeFiles(dir / "content", "f", 5);
    dir.folder("disk");
    dir.folder("local");
    writeFiles(dir / "local", "f", 5);
    // The image gets the files only when it serves as the source; as the destination it starts
    // empty.
    std::string image = makeImage(dir, "disk.img", 4, diskIsSource ? dir / "content" : "");
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(dir.mount("disk", "ext2", image, "loop"));
    std::string source = diskIsSource ? dir / "disk" : dir / "local";
    std::string destination = diskIsSource ? dir / "local" : dir / "disk";
    auto script = backupScript(dir / "s.kwzscript", {source}, destination);
    KWRBackupOptions options = script->backupOptions();
    options.setBackupToDestinationRoot(true);
    script->setBackupOptions(options);
    ASSERT_TRUE(script->synchronize());
    {
      ControllerRun run(script);
      run.start();
      run.join();
      // This first run, with the disk mounted, records which file systems both roots lie on.
      ASSERT_TRUE(run.record.sentErrors.empty());
    }
    // The first run recorded both roots, the disk by its file system's UUID.
    auto saved = KWRScript::scriptWithPath(dir / "s.kwzscript");
    ASSERT_NE(saved, nullptr);
    // Entries are keyed by the root's absolute URL string.
    tdm::Value recorded = saved->rootFileSystems().get(
        KWRLocalFileSystemObject::withPath(dir / "disk")->url().absoluteString());
    ASSERT_TRUE(recorded.isDictionary()) << saved->rootFileSystems().size();
    EXPECT_FALSE(recorded["uuid"].asString().empty());
    // One entry for the source root and one for the destination root.
    EXPECT_EQ(saved->rootFileSystems().size(), 2u);

    // After this the mount point is an empty folder on the scratch folder's file system.
    ASSERT_EQ(umount2((dir / "disk").c_str(), 0), 0);
    // Runs the reloaded script, which carries the recorded file systems.
    ControllerRun run(saved);
    run.start();
    run.join();
    EXPECT_EQ(run.record.sentErrors, std::vector<int>{2004});
    EXPECT_TRUE(fs::is_empty(dir / "disk")) << "nothing written to the mount point";
    // The local files are left in place, so the run did not mirror an empty source onto them.
    EXPECT_TRUE(fs::exists(dir / "local/f4")) << "nothing deleted";
  }
}

// A source on a removable disk that is not connected: the run asks, then waits for the disk.
TEST(ScriptControllerTest, ASourceOnARemovableDiskIsWaitedForUntilItIsMounted) {
  if (geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("content");
  dir.folder("content/data");
  dir.file("content/data/f", "on the disk");
  dir.folder("dest");
  std::string image = makeImage(dir, "disk.img", 4, dir / "content");
  ASSERT_FALSE(image.empty());
  // The source lies under this folder, created empty and not yet mounted.
  std::string mountPoint = root.path() + "/media/usb";
  fs::create_directories(mountPoint);
  auto script = backupScript(dir / "s.kwzscript", {mountPoint + "/data"}, dir / "dest");
  // The first controller gets this loop as its main run loop through its services.
  MainLoopThread mainLoop;
  MountGuard guard;

  {
    KWRUtilStatistics statistics;
    KWRRunServices services;
    services.statistics = &statistics;
    services.mainRunLoop = &mainLoop.loop();
    auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface, services);
    std::deque<KWRPreflight*> queue;
    // prepare blocks while its alerts are open, so it runs on another thread.
    auto prepared =
        std::async(std::launch::async, [&] { return prepareError(*controller, &queue); });
    // First the request to make the item reachable, with more than 50 seconds left; answering 0
    // leads to the waiting alert.
    auto notReachable = waitForAlert(30016);
    ASSERT_NE(notReachable, nullptr);
    EXPECT_GT(secondsLeft(*notReachable), 50);
    notReachable->setResult(0);
    auto waiting = waitForAlert(2000);
    ASSERT_NE(waiting, nullptr);
    // The waiting alert's countdown starts between 20 and 30 seconds.
    EXPECT_GT(secondsLeft(*waiting), 20);
    EXPECT_LE(secondsLeft(*waiting), 30);
    ASSERT_EQ(tdm::test::runProgram({"mount", "-o", "loop", image, mountPoint}), 0);
    // Set only after mount succeeded, so the guard never detaches a mount that does not exist.
    guard.target = mountPoint;
    KWRCopyObjectExceptionPtr error(prepared.get());
    // gtest evaluates the streamed message only when the expectation fails, so the code is read
    // only from a non-null error.
    EXPECT_EQ(error, nullptr) << error->getKWRErrorCode();
    // The disk ended the wait, not the time limit.
    EXPECT_EQ(waiting->result(), KWRAlertResultDismissed);
    // Once the disk is there, the source is prepared as usual under its folder name.
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]->sourceRoot()->name(), "data");
    for (KWRPreflight* p : queue)
      delete p;
  }

  // Unmounted here and the guard cleared, so the second part starts with no disk and the guard has
  // nothing left to do.
  umount2(mountPoint.c_str(), 0);
  guard.target.clear();
  {
    // The disk never comes: the person gives up waiting.
    auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface);
    std::deque<KWRPreflight*> queue;
    auto prepared =
        std::async(std::launch::async, [&] { return prepareError(*controller, &queue); });
    auto notReachable = waitForAlert(30016);
    ASSERT_NE(notReachable, nullptr);
    notReachable->setResult(0);
    auto waiting = waitForAlert(2000);
    ASSERT_NE(waiting, nullptr);
    // Answering 0 while waiting gives up; a dismissal, as in the first part, ends the wait with
    // the disk present.
    waiting->setResult(0);
    KWRCopyObjectExceptionPtr error(prepared.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getKWRErrorCode(), 2000);
    auto item =
        tdm::unarchiveAs<KWRFileSystemObject>(error->getInfoDict()->get("itemData").asData());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEqualTo(*script->source()));
    // No preflight is queued when preparation fails.
    EXPECT_TRUE(queue.empty());
  }
}

// What cannot be found fails the preparation with 2000 naming the item, after the person was
// asked to make it reachable where that can help.
TEST(ScriptControllerTest, DescriptorsThatCannotBeResolvedFailWithTheItem) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  auto local = [&](const std::string& name) {
    return KWRLocalFileSystemObject::withPath(dir / name);
  };
  struct Case {
    std::string name;
    std::shared_ptr<KWRFileSystemObject> source, destination, missing;
    bool asks;  // alert 30016 first
  };
  // The .invalid domain never resolves, and the object has no local file system behind it.
  auto ftp = std::make_shared<KWRNetworkFileSystemObject>(
      *tdm::Url::fromString("ftp://files.invalid/pub"));
  for (const Case& c :
       {Case{"missing source", local("gone"), local("dest"), local("gone"), true},
        Case{"missing destination", local("src"), local("gone"), local("gone"), true},
        Case{"server without a file system", ftp, local("dest"), ftp, false}}) {
    SCOPED_TRACE(c.name);
    auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
    // Replaces the sources and destination backupScript set, to point at the case's items.
    script->setSources({c.source});
    script->setDestination(c.destination);
    KWRUtilStatistics statistics;
    KWRRunServices services;
    services.statistics = &statistics;
    auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface, services);
    std::deque<KWRPreflight*> queue;
    auto prepared =
        std::async(std::launch::async, [&] { return prepareError(*controller, &queue); });
    // Only the local items bring up the request to make them reachable; the server case fails
    // without asking.
    if (c.asks) {
      auto alert = waitForAlert(30016);
      ASSERT_NE(alert, nullptr);
      alert->setResult(0);
    }
    KWRCopyObjectExceptionPtr error(prepared.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getKWRErrorCode(), 2000);
    auto item =
        tdm::unarchiveAs<KWRFileSystemObject>(error->getInfoDict()->get("itemData").asData());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEqualTo(*c.missing));
    // A preflight may already be queued when a later item fails, so the queue is emptied here.
    for (KWRPreflight* p : queue)
      delete p;
  }
}

TEST(ScriptControllerTest, TheIgnoreTableLivesInTheScriptDocument) {
  ScratchFolder dir;
  dir.folder("a");
  auto script = backupScript(dir / "s.kwzscript", {dir / "a"}, dir / "b");
  auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface);
  // Someone else changes the document during the run; that change is kept.
  auto other = KWRScript::scriptWithPath(dir / "s.kwzscript");
  ASSERT_NE(other, nullptr);
  other->setName("renamed meanwhile");
  ASSERT_TRUE(other->synchronize());

  controller->setIgnoreError(3050, true);
  EXPECT_TRUE(controller->getIgnoreError(3050));
  EXPECT_FALSE(controller->getIgnoreError(30000));
  auto saved = KWRScript::scriptWithPath(dir / "s.kwzscript");
  ASSERT_NE(saved, nullptr);
  // The saved document has both the ignored code and the other instance's new name, so
  // setIgnoreError writes into the document as it is on disk rather than over it.
  EXPECT_EQ(saved->ignoredErrorCodesIndexes(), std::set<int64_t>{3050});
  EXPECT_EQ(saved->name(), "renamed meanwhile");

  // Clearing the flag removes the code from the document again.
  controller->setIgnoreError(3050, false);
  EXPECT_FALSE(controller->getIgnoreError(3050));
  EXPECT_TRUE(KWRScript::scriptWithPath(dir / "s.kwzscript")->ignoredErrorCodesIndexes().empty());
}

TEST(ScriptControllerTest, ApplicationsRunFromTheirPathAndFailWithTheirErrorNumber) {
  ScratchFolder dir;
  dir.folder("a");
  auto script = backupScript(dir / "s.kwzscript", {dir / "a"}, dir / "b");
  auto controller = KWRCopyScriptController(script, false, KWRReasonUserInterface);
  auto program = [&](const std::string& name, const std::string& body) {
    std::string path = dir.file(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return KWRLocalFileSystemObject::withPath(path);
  };
  struct Case {
    std::shared_ptr<KWRFileSystemObject> item;
    int32_t number;
    int32_t code;  // 0: runs
  };
  // A name a shell would split into two commands is only a name.
  std::string marker = dir / "ran";
  // The name with a semicolon must run as one program; an exit status of 3 fails with that status
  // under number 4001; a missing file fails with -43 under 4000.
  for (const Case& c : {Case{program("prep; touch injected", "touch '" + marker + "'"), 4000, 0},
                        Case{program("post", "exit 3"), 4001, 3},
                        Case{KWRLocalFileSystemObject::withPath(dir / "missing"), 4000, -43}}) {
    SCOPED_TRACE(c.item->url().absoluteString());
    try {
      controller->executeFSObject(c.item, c.number);
      // Reaching this line means nothing was thrown, which only the program that exits with 0 may
      // do.
      EXPECT_EQ(c.code, 0);
    } catch (KWRCopyObjectException* raw) {
      // The exception is thrown as a raw pointer; the wrapper takes ownership of it.
      KWRCopyObjectExceptionPtr e(raw);
      EXPECT_EQ(e->getKWRErrorCode(), c.number);
      // The exit status or system code goes in the OSStatus domain, and the item's URL goes in the
      // info under ApplicationPath.
      EXPECT_EQ(e->getDomain(), KWRNSOSStatusErrorDomain);
      EXPECT_EQ(e->getOSErrorCode(), c.code);
      EXPECT_EQ(e->getInfoDict()->get("ApplicationPath").asString(),
                c.item->url().absoluteString());
    }
  }
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(fs::exists("injected"));
  // No injected file was made, in the working directory or in the scratch folder.
  EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST(ScriptControllerTest, TextsFollowTheOwnersFirstInstalledLanguage) {
  tdm::test::TempRoot root;
  ScratchFolder share;
  share.folder("localization");
  share.folder("localization/en");
  // Only English and French are installed, so German, first in the owner's list, is skipped and
  // French is used.
  share.folder("localization/fr");
  setenv("TIDEMARK_SHARE_DIR", share.path().c_str(), 1);
  ScratchFolder dir;
  dir.folder("a");
  auto script = backupScript(dir / "s.kwzscript", {dir / "a"}, dir / "b");
  std::string language;
  {
    ControllerRun run(script,
                      tdm::Dictionary{{"localeArray", tdm::Array{"German", "French", "English"}}});
    // Read while the run still exists, since the tdm::setLanguage("") call below sets the language
    // again.
    language = tdm::currentLanguage();
  }
  // Removes the share folder setting and resets the language so that later tests do not inherit
  // them.
  unsetenv("TIDEMARK_SHARE_DIR");
  tdm::setLanguage("");
  EXPECT_EQ(language, "fr");
}

}  // namespace
}  // namespace controller_test
