// The walk itself: stopping it half-way, and folders that cannot be listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "PreflightTestParts.h"
#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflightFSClone.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/DirectoryReader.h"
#include "support/FileUtil.h"

namespace preflight_test {
namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

std::string contentOf(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(tdm::readFile(path, &bytes)) << path;
  return bytes;
}

TEST(PreflightTest, StopDuringTheWalkEndsItAndTheThreads) {
  ScratchFolder dir;
  dir.folder("source");
  dir.folder("destination");
  constexpr int kFolders = 200, kFiles = 50;
  for (int i = 0; i < kFolders; i++) {
    std::string folder = "source/d" + std::to_string(i);
    dir.folder(folder);
    for (int j = 0; j < kFiles; j++)
      dir.file(folder + "/f" + std::to_string(j));
  }

  PreflightRun run;
  // The compare thread is held at the 300th action until the stop has been sent, so that the
  // stop lands in the middle of the walk.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false, stopSent = false;
  run.channel.onPublished = [&](KWRObjectAction*, size_t n) {
    if (n != 300) return;
    std::unique_lock<std::mutex> lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopSent; });
  };
  Ref source = Ref::adopt(new KWRLocalFSObjectInfo(dir / "source"));
  Ref destination = Ref::adopt(new KWRLocalFSObjectInfo(dir / "destination"));
  auto preflight =
      std::make_unique<KWRPreflightFSClone>(run.context(), source.get(), destination.get());
  int result = -1;
  std::thread worker([&] { result = preflight->run(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  preflight->stopEvent();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopSent = true;
  }
  changed.notify_all();
  worker.join();
  preflight->stopThreads();
  preflight.reset();

  EXPECT_EQ(result, 4001);
  size_t total = kFolders * (kFiles + 2);  // per folder: its creation, its files, its dates
  EXPECT_LT(run.publishedActions().size(), total);
  EXPECT_GE(run.publishedActions().size(), 300u);
}

// A folder that cannot be listed is one error action for the pair; its destination content is
// left alone, the rest of the tree is compared. A source folder that cannot be read is an item
// error; a destination folder the user may not read ends the run (2001) before anything there
// is decided. Every strategy is run and its plan executed, as the user: what the destination
// holds under the folder that could not be listed must survive, including the deleting
// strategies' view of it as a folder the source no longer has.
TEST(PreflightTest, FolderThatCannotBeListedIsOneErrorAndItsContentIsLeftAlone) {
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  struct Case {
    const char* situation;
    const char* locked;  // the folder made unreadable
    mode_t mode;
    int result;
    const char* publishedByClone;  // null: not checked
  } cases[] = {
      {"source folder readable, not searchable", "source/locked", 0444, 0,
       "error12001 overwrite info:open"},
      {"source folder not readable", "source/locked", 0000, 0,
       "error13003 info:destination overwrite info:open"},
      {"source root not readable", "source", 0000, 0, nullptr},
      {"destination folder readable, not searchable", "destination/locked", 0444, 2001, ""},
  };
  for (const Case& c : cases) {
    for (Strategy strategy : kStrategies) {
      SCOPED_TRACE(std::string(c.situation) + " / " + strategyName(strategy));
      ScratchFolder dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      for (const char* side : {"source", "destination"}) {
        dir.folder(side);
        dir.folder(std::string(side) + "/locked");
        dir.file(std::string(side) + "/locked/a", "a");
        dir.folder(std::string(side) + "/open");
        dir.file(std::string(side) + "/open/c", "c");
      }
      dir.file("destination/locked/only-here", "x");
      tdm::test::runProgram(
          {"find", dir.path(), "-exec", "touch", "-h", "-d", "@1600000000", "{}", "+"});
      dir.setModificationTime("source/open/c", 1600000100);
      // The user may change the destination: only the listing error keeps anything there.
      ASSERT_EQ(tdm::test::runProgram({"chown", "-R",
                                       std::to_string(user->uid) + ":" + std::to_string(user->gid),
                                       dir / "destination"}),
                0);
      ASSERT_EQ(chmod((dir / c.locked).c_str(), c.mode), 0);
      const bool rootLocked = std::string(c.locked) == "source";

      tdm::test::runAsUser(*user, [&] {
        PreflightRun run(KWRFilterParams::initial(false, user->uid, false, false));
        EXPECT_EQ(run.compare(strategy, dir / "source", dir / "destination"), c.result);
        if (strategy == Strategy::Clone && c.publishedByClone) {
          EXPECT_EQ(run.published(), c.publishedByClone);
        }
        int errors = 0;
        for (KWRObjectAction* action : run.publishedActions()) {
          if (action->getTypeId() != -1) continue;
          errors++;
          ASSERT_NE(action->getInfoLeft(), nullptr);
          EXPECT_EQ(action->getInfoLeft()->name(), rootLocked ? "source" : "locked");
        }
        EXPECT_EQ(errors, c.result == 0 ? 1 : 0);
        if (c.result == 0) run.execute();
      });

      ASSERT_EQ(chmod((dir / c.locked).c_str(), 0755), 0);
      EXPECT_EQ(contentOf(dir / "destination/locked/a"), "a");
      EXPECT_EQ(contentOf(dir / "destination/locked/only-here"), "x");
      // The rest of the tree was compared and brought up to date.
      struct stat st;
      ASSERT_EQ(stat((dir / "destination/open/c").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, c.result == 0 && !rootLocked ? 1600000100 : 1600000000);
    }
  }
}

}  // namespace
}  // namespace preflight_test

namespace preflight_test {
namespace {

// The source goes away while it is walked. Deleted: the folders not listed yet cannot be listed
// any more; they are errors, never empty folders, so a strategy that deletes deletes nothing of
// what the destination holds for them. Renamed (or detached while in use): the walk goes on in the
// folders already open, which are still the source, and nothing is deleted either.
TEST(PreflightTest, ASourceThatVanishesDuringTheWalkDeletesNothing) {
  for (bool deleted : {true, false}) {
    for (Strategy strategy : {Strategy::BackupDeleting, Strategy::Clone}) {
      SCOPED_TRACE(std::string(strategyName(strategy)) + (deleted ? ", deleted" : ", renamed"));
      ScratchFolder dir;
      for (const char* side : {"source", "destination"}) {
        dir.folder(side);
        for (const char* folder : {"a", "b", "b/c"}) {
          dir.folder(std::string(side) + "/" + folder);
          for (int i = 0; i < 3; i++)
            dir.file(std::string(side) + "/" + folder + "/f" + std::to_string(i), "same");
        }
      }
      tdm::test::runProgram(
          {"find", dir.path(), "-exec", "touch", "-h", "-d", "@1600000000", "{}", "+"});
      std::once_flag moved;
      tdm::DirectoryReader::TEST_setAfterListingHook([&] {
        std::call_once(moved, [&] {
          std::error_code ignored;
          if (deleted) {
            std::filesystem::remove_all(dir / "source", ignored);
          } else {
            std::filesystem::rename(dir / "source", dir / "moved", ignored);
          }
        });
      });
      PreflightRun run;
      EXPECT_EQ(run.compare(strategy, dir / "source", dir / "destination"), 0);
      tdm::DirectoryReader::TEST_setAfterListingHook(nullptr);
      std::string published = run.published();
      EXPECT_EQ(published.find("delete"), std::string::npos) << published;
      EXPECT_EQ(published.find("rmdir"), std::string::npos) << published;
      if (deleted) {
        EXPECT_NE(published.find("error12001"), std::string::npos) << published;
      }
    }
  }
}

// A folder renamed in the source: its old copy is deleted only after the new one is made, and
// a file whose new copy fails keeps its old copy (the only one left).
TEST(PreflightTest, ARenamedFolderLosesItsOldCopyOnlyOnceTheNewOneExists) {
  ScratchFolder dir;
  dir.folder("source");
  dir.folder("source/renamed");
  dir.folder("destination");
  dir.folder("destination/old");
  for (int i = 0; i < 4; i++) {
    std::string name = "f" + std::to_string(i);
    dir.file("source/renamed/" + name, "content " + name);
    dir.file("destination/old/" + name, "content " + name);
  }
  tdm::test::runProgram(
      {"find", dir.path(), "-exec", "touch", "-h", "-d", "@1600000000", "{}", "+"});
  PreflightRun run;
  ASSERT_EQ(run.compare(Strategy::Clone, dir / "source", dir / "destination"), 0);
  // The copy of one file fails: its source is gone when the copy comes.
  ASSERT_EQ(unlink((dir / "source/renamed/f2").c_str()), 0);
  run.execute();

  struct stat st;
  for (int i = 0; i < 4; i++) {
    std::string name = "f" + std::to_string(i);
    SCOPED_TRACE(name);
    if (i == 2) {
      EXPECT_EQ(contentOf(dir / "destination/old/f2"), "content f2");
      EXPECT_NE(stat((dir / "destination/renamed/f2").c_str(), &st), 0);
    } else {
      EXPECT_NE(stat((dir / ("destination/old/" + name)).c_str(), &st), 0);
      EXPECT_EQ(contentOf(dir / ("destination/renamed/" + name)), "content " + name);
    }
  }
}

// A file that cannot be copied into a package (the destination is full): a package this run is
// making goes (a package is whole or absent), but one that was there holds the previous
// backup, which stays.
TEST(PreflightTest, AFailedCopyIntoAPackageRemovesOnlyWhatTheRunWrote) {
  for (bool backedUpBefore : {true, false}) {
    SCOPED_TRACE(backedUpBefore ? "package backed up before" : "new package");
    ScratchFolder dir;
    dir.folder("source");
    dir.folder("source/Tool.app");
    dir.folder("source/Tool.app/Contents");
    dir.file("source/Tool.app/Contents/binary", "binary");
    dir.file("source/Tool.app/Contents/large", std::string(2 << 20, 'x'));
    dir.folder("destination");
    if (!dir.mount("destination", "tmpfs", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount";
    if (backedUpBefore) {
      dir.folder("destination/Tool.app");
      dir.folder("destination/Tool.app/Contents");
      dir.file("destination/Tool.app/Contents/binary", "binary");
      dir.file("destination/Tool.app/Contents/resource", "only in the backup");
    }
    tdm::test::runProgram(
        {"find", dir.path(), "-exec", "touch", "-h", "-d", "@1600000000", "{}", "+"});
    PreflightRun run;
    ASSERT_EQ(run.compare(Strategy::Backup, dir / "source", dir / "destination"), 0);
    run.execute();
    struct stat st;
    EXPECT_NE(stat((dir / "destination/Tool.app/Contents/large").c_str(), &st), 0);
    EXPECT_EQ(stat((dir / "destination/Tool.app").c_str(), &st) == 0, backedUpBefore);
    if (backedUpBefore) {
      EXPECT_EQ(contentOf(dir / "destination/Tool.app/Contents/binary"), "binary");
      EXPECT_EQ(contentOf(dir / "destination/Tool.app/Contents/resource"), "only in the backup");
    }
  }
}

// A symbolic link in the destination where the source has a folder is replaced by a folder;
// what the link points to is never walked, so nothing outside the destination is touched.
TEST(PreflightTest, LinkToAFolderInTheDestinationIsNotWalked) {
  ScratchFolder dir;
  dir.folder("source");
  dir.folder("source/F");
  dir.file("source/F/x", "x");
  dir.folder("destination");
  dir.folder("elsewhere");
  dir.file("elsewhere/precious", "keep me");
  dir.symlink("destination/F", dir / "elsewhere");
  for (Strategy strategy : kStrategies) {
    SCOPED_TRACE(strategyName(strategy));
    PreflightRun run;
    ASSERT_EQ(run.compare(strategy, dir / "source", dir / "destination"), 0);
    EXPECT_EQ(run.published(), "attr info:destination copy info:F");
  }
  PreflightRun run;
  ASSERT_EQ(run.compare(Strategy::Clone, dir / "source", dir / "destination"), 0);
  run.execute();
  struct stat st;
  EXPECT_EQ(stat((dir / "elsewhere/precious").c_str(), &st), 0);
  ASSERT_EQ(lstat((dir / "destination/F").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stat((dir / "destination/F/x").c_str(), &st), 0);
}

}  // namespace
}  // namespace preflight_test
