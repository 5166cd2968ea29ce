// Versioned backups through the main controller with the real controllers, comparison and copy
// engine: the layout of the version folders (rotation, reuse of the oldest kept version, a
// stopped run, several sources, destinations without hard links, deleting old versions when
// the destination is full) and the link actions' fallback to a copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ControllerTestParts.h"
#include "common/RsyncOracle.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestUsers.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/run/KWRMainController.h"
#include "platform/PrivateFolder.h"
#include "platform/VersionFolders.h"
#include "support/FileUtil.h"
#include "support/KWRScript.h"
#include "support/Paths.h"

namespace controller_test {
namespace {

namespace fs = std::filesystem;
using tdm::test::ScratchFolder;

constexpr const char* kMarker = ".TDMIsPreviousIncrementalBackup";

std::vector<std::string> versionsIn(const std::string& destination) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(destination)) {
    if (entry.is_directory() && fs::exists(entry.path() / kMarker))
      names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void writeBytes(const std::string& path, size_t size, char fill) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, fill);
}

std::shared_ptr<KWRScript> versionedScript(const std::string& file,
                                           const std::vector<std::string>& sources,
                                           const std::string& destination, int64_t mode,
                                           int64_t keep = 3) {
  auto script = backupScript(file, sources, destination);
  KWRBackupOptions options = script->backupOptions();
  options.setDisableIncrementalBackup(false);
  options.setIncrementalBackupMode(mode);
  options.setNumberOfVersions(keep);
  script->setBackupOptions(options);
  EXPECT_TRUE(script->synchronize());
  return script;
}

struct Outcome {
  int finished = 0;
  int stopped = 0;
  std::vector<int> errors;
  // "<action type> <error number> <system code>" of each action that failed.
  std::vector<std::string> failedItems;
};

// The engine's temporary folder, which the engine prepares before a run, holds the marker that
// is copied into each new version.
void prepareTemporaryFolder() {
  // A question nobody answers fails the test in a second rather than waiting for its limit.
  setenv("TIDEMARK_ALERT_WAIT_SECONDS", "1", 1);
  ASSERT_TRUE(tdm::PrivateFolder::prepare(tdm::paths::engineTempFolder()));
}

// One run; stopAt, when given, stops the run as soon as an action it accepts becomes current.
Outcome runScript(const std::shared_ptr<KWRScript>& script,
                  std::function<bool(KWRObjectAction*)> stopAt = nullptr) {
  RunChannel channel;
  if (stopAt) {
    channel.onCurrentAction = [stopAt](KWRObjectAction* action) {
      if (stopAt(action)) KWRMainController::sSharedInstance->stopNow();
    };
  }
  ControllerRun run(script, {}, false, channel);
  run.start();
  run.join();
  Outcome outcome;
  outcome.finished = run.record.finished;
  outcome.stopped = run.record.stopped;
  outcome.errors = run.record.sentErrors;
  for (const auto& [action, error] : run.record.copies) {
    if (error == 0) continue;
    KWRCopyObjectException* e = action->getError();
    outcome.failedItems.push_back(std::to_string(action->getTypeId()) + " " +
                                  std::to_string(error) + " " +
                                  std::to_string(e ? e->getOSErrorCode() : 0));
  }
  return outcome;
}

// A version as an earlier run left it: the marker and the source's folder with these files.
void makeVersion(ScratchFolder& dir, const std::string& destination, const std::string& name,
                 const std::map<std::string, std::string>& files) {
  std::string root = destination + "/" + name;
  fs::create_directories(root + "/source");
  std::ofstream(root + "/" + kMarker);
  for (const auto& [path, content] : files) {
    fs::create_directories(fs::path(root + "/source/" + path).parent_path());
    std::ofstream(root + "/source/" + path) << content;
  }
  (void)dir;
}

TEST(VersionedBackupTest, RotationKeepsTheNumberOfVersionsAndReusesTheOldestKept) {
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  struct Case {
    int present;
    int keep;
    int deleted;  // the oldest ones
    bool reused;  // the next oldest becomes the new version
  };
  for (const Case& c : {Case{3, 3, 0, true}, Case{5, 3, 2, true}, Case{1, 3, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.present) + " present, keeping " + std::to_string(c.keep));
    ScratchFolder dir;
    dir.folder("source");
    dir.file("source/same", "unchanged");
    dir.file("source/new", "changed");
    dir.folder("source/empty");
    dir.setModificationTime("source/same", 1600000000);
    std::string destination = dir.folder("dest");
    std::vector<std::string> names;
    for (int i = 0; i < c.present; i++) {
      std::string name = "2026-01-0" + std::to_string(i + 1) + " 10-00-00";
      // Every old version has what the source no longer has; the newest has the empty folder
      // empty, the others a file in it.
      std::map<std::string, std::string> files = {
          {"same", "unchanged"}, {"new", "old"}, {"gone", "gone"}};
      if (i + 1 < c.present) files["empty/stale"] = "stale";
      makeVersion(dir, destination, name, files);
      if (i + 1 == c.present) fs::create_directories(destination + "/" + name + "/source/empty");
      dir.setModificationTime("dest/" + name + "/source/same", 1600000000);
      names.push_back(name);
    }
    // Named like a version but unmarked: not the engine's to touch.
    dir.folder("dest/2025-01-01 10-00-00");
    dir.file("dest/2025-01-01 10-00-00/keep", "mine");
    ino_t reusedInode = c.reused ? inodeOf(destination + "/" + names[c.deleted]) : 0;
    ino_t previousSame = inodeOf(destination + "/" + names.back() + "/source/same");

    auto script = versionedScript(dir / "s.kwzscript", {dir / "source"}, destination,
                                  KWRBackupOptions::kKeepNumberOfVersions, c.keep);
    Outcome outcome = runScript(script);
    EXPECT_EQ(outcome.finished, 1);
    EXPECT_TRUE(outcome.errors.empty()) << ::testing::PrintToString(outcome.errors);
    EXPECT_TRUE(outcome.failedItems.empty()) << ::testing::PrintToString(outcome.failedItems);

    std::vector<std::string> expected(names.begin() + c.deleted + (c.reused ? 1 : 0), names.end());
    std::vector<std::string> now = versionsIn(destination);
    ASSERT_EQ(now.size(), expected.size() + 1);
    std::string made = now.back();
    EXPECT_TRUE(tdm::versionFolderDate(made).has_value()) << made;
    now.pop_back();
    EXPECT_EQ(now, expected);
    if (c.reused) {
      EXPECT_EQ(inodeOf(destination + "/" + made), reusedInode) << "renamed, not copied";
    }
    std::string version = destination + "/" + made + "/source";
    EXPECT_EQ(tdm::test::rsyncDifferences(dir / "source", version, true), "");
    EXPECT_EQ(inodeOf(version + "/same"), previousSame) << "shared with the previous version";
    EXPECT_TRUE(fs::exists(dir / "dest/2025-01-01 10-00-00/keep"));
  }
}

TEST(VersionedBackupTest, AStoppedRunLeavesNoHalfMadeVersionUnlessItIsTheFirst) {
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "later run");
    ScratchFolder dir;
    dir.folder("source");
    for (int i = 0; i < 5; i++)
      dir.file("source/f" + std::to_string(i), std::string(100 + i, 'x'));
    std::string destination = dir.folder("dest");
    auto script = versionedScript(dir / "s.kwzscript", {dir / "source"}, destination,
                                  KWRBackupOptions::kKeepAllVersions);
    if (!first) {
      ASSERT_EQ(runScript(script).finished, 1);
      dir.file("source/f0", "changed");
      dir.file("source/f9", "added");
    }
    std::vector<std::string> before = versionsIn(destination);
    // Stopped as the second of the source's items is written.
    int seen = 0;
    Outcome outcome = runScript(script, [&](KWRObjectAction* action) {
      return action->shouldCountInStats() && !action->isThisActionDoneOnDirectories() &&
             ++seen == 2;
    });
    EXPECT_GE(outcome.stopped, 1);
    std::vector<std::string> after = versionsIn(destination);
    if (first) {
      ASSERT_EQ(after.size(), 1u) << "the only copy there is stays";
      EXPECT_TRUE(fs::exists(destination + "/" + after[0] + "/source"));
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 2)
          << "the first version and the script's file";
    }
  }
}

TEST(VersionedBackupTest, SeveralSourcesShareOneVersion) {
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  ScratchFolder dir;
  dir.folder("one");
  dir.file("one/a", "a");
  dir.folder("two");
  dir.file("two/b", "b");
  std::string destination = dir.folder("dest");
  auto script = versionedScript(dir / "s.kwzscript", {dir / "one", dir / "two"}, destination,
                                KWRBackupOptions::kKeepAllVersions);
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(runScript(script).finished, 1);
    std::vector<std::string> versions = versionsIn(destination);
    ASSERT_EQ(versions.size(), static_cast<size_t>(run + 1));
    std::string version = destination + "/" + versions.back();
    EXPECT_EQ(tdm::test::rsyncDifferences(dir / "one", version + "/one", true), "");
    EXPECT_EQ(tdm::test::rsyncDifferences(dir / "two", version + "/two", true), "");
  }
}

// Without hard links each version is a full copy: on a file system that has none, and anywhere
// the script said to stop using them.
TEST(VersionedBackupTest, WithoutHardLinksEveryVersionIsAFullCopy) {
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  for (const char* where : {"ignored", "vfat"}) {
    SCOPED_TRACE(where);
    ScratchFolder dir;
    dir.folder("source");
    dir.file("source/a", "content of a");
    std::string destination = dir.folder("dest");
    if (std::string(where) == "vfat") {
      std::string image = dir.file("fat.img");
      if (geteuid() != 0 || truncate(image.c_str(), 4 << 20) != 0 ||
          tdm::test::runProgram({"/sbin/mkfs.vfat", image}) != 0 ||
          !dir.mount("dest", "vfat", image, "loop")) {
        GTEST_SKIP() << "cannot mount a FAT file system here";
      }
    }
    auto script = versionedScript(dir / "s.kwzscript", {dir / "source"}, destination,
                                  KWRBackupOptions::kKeepAllVersions);
    if (std::string(where) == "ignored") {
      script->setIgnoredErrorCodesIndexes({10321});
      ASSERT_TRUE(script->synchronize());
    }
    for (int run = 0; run < 2; run++) {
      Outcome outcome = runScript(script);
      ASSERT_EQ(outcome.finished, 1);
    }
    std::vector<std::string> versions = versionsIn(destination);
    ASSERT_EQ(versions.size(), 2u);
    std::string older = destination + "/" + versions[0] + "/source/a";
    std::string newer = destination + "/" + versions[1] + "/source/a";
    std::string text;
    ASSERT_TRUE(tdm::readFile(newer, &text));
    EXPECT_EQ(text, "content of a");
    EXPECT_NE(inodeOf(older), inodeOf(newer));
  }
}

// Deleting the oldest versions when the destination is full: one at a time, never the last.
TEST(VersionedBackupTest, AFullDestinationLosesItsOldestVersionsUntilTheCopyFits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop mount";
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  for (int present : {1, 3}) {
    SCOPED_TRACE(std::to_string(present) + " versions present");
    ScratchFolder dir;
    std::string image = dir.file("small.img");
    ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
    ASSERT_EQ(tdm::test::runProgram({"/usr/sbin/mkfs.ext4", "-q", "-F", image}), 0);
    std::string destination = dir.folder("dest");
    if (!dir.mount("dest", "ext4", image, "loop")) GTEST_SKIP() << "no loop mount here";
    size_t filler = (present == 1 ? 4 : 3) << 20;
    for (int i = 0; i < present; i++) {
      std::string name = "2026-01-0" + std::to_string(i + 1) + " 10-00-00";
      makeVersion(dir, destination, name, {});
      writeBytes(destination + "/" + name + "/source/filler", filler / present, 'a' + i);
    }
    struct statvfs volume;
    ASSERT_EQ(statvfs(destination.c_str(), &volume), 0);
    uint64_t available = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    // More than is free, less than is free once the oldest version is gone.
    dir.folder("source");
    writeBytes(dir / "source/big", available + (filler / present) / 2, 'z');

    auto script = versionedScript(dir / "s.kwzscript", {dir / "source"}, destination,
                                  KWRBackupOptions::kDeleteOldestWhenFull);
    Outcome outcome = runScript(script);
    std::vector<std::string> versions = versionsIn(destination);
    if (present == 1) {
      EXPECT_EQ(outcome.errors, std::vector<int>{3050});
      EXPECT_EQ(versions, std::vector<std::string>{"2026-01-01 10-00-00"});
    } else {
      EXPECT_EQ(outcome.finished, 1) << ::testing::PrintToString(outcome.errors);
      ASSERT_EQ(versions.size(), 3u);
      EXPECT_EQ(versions[0], "2026-01-02 10-00-00");
      EXPECT_EQ(versions[1], "2026-01-03 10-00-00");
      EXPECT_EQ(fs::file_size(destination + "/" + versions[2] + "/source/big"),
                fs::file_size(dir / "source/big"));
    }
  }
}

// A file that already has as many names as the file system allows is copied into the new
// version rather than left out of it.
TEST(VersionedBackupTest, AFileAtTheLinkLimitIsCopiedInsteadOfLinked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop mount";
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  ScratchFolder dir;
  std::string image = dir.file("links.img");
  ASSERT_EQ(truncate(image.c_str(), 16 << 20), 0);
  ASSERT_EQ(tdm::test::runProgram({"/usr/sbin/mkfs.ext4", "-q", "-F", image}), 0);
  std::string destination = dir.folder("dest");
  if (!dir.mount("dest", "ext4", image, "loop")) GTEST_SKIP() << "no loop mount here";
  dir.folder("source");
  dir.file("source/full", "many names");
  dir.setModificationTime("source/full", 1600000000);
  makeVersion(dir, destination, "2026-01-01 10-00-00", {{"full", "many names"}});
  std::string full = destination + "/2026-01-01 10-00-00/source/full";
  dir.setModificationTime("dest/2026-01-01 10-00-00/source/full", 1600000000);
  fs::create_directories(destination + "/names");
  for (int i = 0;; i++) {
    if (link(full.c_str(), (destination + "/names/" + std::to_string(i)).c_str()) != 0) {
      ASSERT_EQ(errno, EMLINK);
      break;
    }
  }

  auto script = versionedScript(dir / "s.kwzscript", {dir / "source"}, destination,
                                KWRBackupOptions::kKeepAllVersions);
  Outcome outcome = runScript(script);
  EXPECT_EQ(outcome.finished, 1);
  EXPECT_TRUE(outcome.failedItems.empty()) << ::testing::PrintToString(outcome.failedItems);
  std::vector<std::string> versions = versionsIn(destination);
  ASSERT_EQ(versions.size(), 2u);
  std::string copy = destination + "/" + versions[1] + "/source/full";
  std::string text;
  ASSERT_TRUE(tdm::readFile(copy, &text));
  EXPECT_EQ(text, "many names");
  EXPECT_NE(inodeOf(copy), inodeOf(full));
}

// A user who owns the source and the backup swaps a folder of each for a link to a folder only
// root may read while a root's run is under way: nothing of that folder reaches the new version
// and none of its files gains a name there.
TEST(VersionedBackupTest, FoldersSwappedForLinksMidRunLeadNowhere) {
  std::optional<tdm::test::TestUser> user = tdm::test::ensureTestUser();
  if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and a test user";
  tdm::test::TempRoot root;
  prepareTemporaryFolder();
  ScratchFolder dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  dir.folder("secret", 0700);
  dir.file("secret/f", "secret f");
  dir.file("secret/g", "secret g");
  dir.folder("source");
  dir.folder("source/sub");
  dir.file("source/sub/f", "public f");
  dir.file("source/sub/g", "public g");
  for (const char* path : {"secret/f", "secret/g", "source/sub/f", "source/sub/g"})
    dir.setModificationTime(path, 1600000000);
  std::string destination = dir.folder("dest");
  auto script = versionedScript(dir / "s.kwzscript", {dir / "source"}, destination,
                                KWRBackupOptions::kKeepAllVersions);
  ASSERT_EQ(runScript(script).finished, 1);
  std::string first = destination + "/" + versionsIn(destination).at(0);
  std::string previous = first + "/source";
  std::string owner = std::to_string(user->uid) + ":" + std::to_string(user->gid);
  ASSERT_EQ(tdm::test::runProgram({"/bin/chown", "-R", owner, dir / "source", first}), 0);
  dir.file("source/sub/g", "changed g");  // copied, while f is linked

  bool swapped = false;
  Outcome outcome = runScript(script, [&](KWRObjectAction*) {
    if (!swapped) {
      swapped = true;
      tdm::test::runAsUser(*user, [&] {
        for (const std::string& folder : {dir / "source/sub", previous + "/sub"}) {
          fs::rename(folder, folder + ".moved");
          fs::create_directory_symlink(dir / "secret", folder);
        }
      });
    }
    return false;
  });
  ASSERT_TRUE(swapped);
  struct stat st;
  ASSERT_EQ(lstat((dir / "secret/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  std::string version = destination + "/" + versionsIn(destination).back();
  for (auto it = fs::recursive_directory_iterator(version);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    std::string text;
    ASSERT_TRUE(tdm::readFile(it->path(), &text));
    EXPECT_EQ(text.find("secret"), std::string::npos) << it->path();
  }
}

}  // namespace
}  // namespace controller_test
