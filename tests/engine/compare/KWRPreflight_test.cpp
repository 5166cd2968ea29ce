// The walk itself: stopping it half-way, and folders that cannot be listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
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

namespace preflight_test {
namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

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
  auto preflight = std::make_unique<KWRPreflightFSClone>(source.get(), destination.get());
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
// is decided.
TEST(PreflightTest, FolderThatCannotBeListedIsOneErrorAndItsContentIsLeftAlone) {
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  struct Case {
    const char* situation;
    const char* lockedSide;
    mode_t mode;
    int result;
    const char* published;
  } cases[] = {
      {"source folder readable, not searchable", "source", 0444, 0,
       "error12001 overwrite info:open"},
      {"source folder not readable", "source", 0000, 0,
       "error13002 info:destination overwrite info:open"},
      {"destination folder readable, not searchable", "destination", 0444, 2001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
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
    ASSERT_EQ(chmod((dir / (std::string(c.lockedSide) + "/locked")).c_str(), c.mode), 0);

    tdm::test::runAsUser(*user, [&] {
      PreflightRun run(KWRFilterParams::initial(false, user->uid, false, false));
      EXPECT_EQ(run.compare(Strategy::Clone, dir / "source", dir / "destination"), c.result);
      EXPECT_EQ(run.published(), c.published);
      for (KWRObjectAction* action : run.publishedActions()) {
        if (action->getTypeId() != -1) continue;
        ASSERT_NE(action->getInfoLeft(), nullptr);
        EXPECT_EQ(action->getInfoLeft()->name(), "locked");
      }
    });
  }
}

}  // namespace
}  // namespace preflight_test

namespace preflight_test {
namespace {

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
