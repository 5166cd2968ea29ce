// The volume probe (optimizeCopySettings) on real volumes: the native file system of the test
// folder, tmpfs and a loop-mounted btrfs image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

class VolumeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.params = KWRFilterParams::initial(geteuid() == 0, 0, false, false);
    settings.sendWarning = [this](KWRFSObjectInfo*, const KWRCopyObjectException& e) {
      warnings.push_back(e.getKWRErrorCode());
    };
    KWRCopySettings::setCurrent(&settings);
  }
  void TearDown() override { KWRCopySettings::setCurrent(nullptr); }

  void probe(const std::string& path, bool isDestination) {
    auto root = Ref::adopt(new KWRLocalFSObjectInfo(path));
    root->optimizeCopySettings(isDestination);
  }
  // What a native (POSIX) destination gives a run as root.
  void expectNative(const std::string& path) {
    const KWRFilterParams& p = settings.params;
    EXPECT_FALSE(p.disablePermissionsDetection);
    EXPECT_FALSE(p.disableFinderInfoDetection);
    EXPECT_TRUE(p.enableACLSupport);
    EXPECT_EQ(p.whichInfoToWrite, 0x8DFF7u);
    EXPECT_TRUE(p.caseSensitive && p.casePreserving && p.supportsSymlinks &&
                p.supportsLongsFileName && p.supports2TBFiles);
    EXPECT_TRUE(settings.destinationIsLocalVolume);
    EXPECT_GE(settings.copyBufferSize, 1u << 20);
    EXPECT_NE(settings.copyBuffer, nullptr);
    EXPECT_NE(access((path + "/.TDMTestFile").c_str(), F_OK), 0);
    EXPECT_TRUE(warnings.empty());
  }

  KWRCopySettings settings;
  std::vector<int> warnings;
};

TEST_F(VolumeProbeTest, NativeFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "the ownership test needs root";
  ScratchFolder dir;
  probe(dir.path(), false);
  probe(dir.path(), true);
  expectNative(dir.path());
}

TEST_F(VolumeProbeTest, Tmpfs) {
  ScratchFolder dir;
  dir.folder("m");
  if (!dir.mount("m", "tmpfs", "tmpfs", "size=4m")) GTEST_SKIP() << "cannot mount tmpfs";
  probe(dir / "m", true);
  expectNative(dir / "m");
}

TEST_F(VolumeProbeTest, LoopMountedBtrfs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ScratchFolder dir;
  std::string image = dir / "btrfs.img";
  dir.folder("m");
  if (tdm::test::runProgram({"truncate", "-s", "256M", image}) != 0 ||
      tdm::test::runProgram({"mkfs.btrfs", "-q", image}) != 0 ||
      !dir.mount("m", "btrfs", image, "loop")) {
    GTEST_SKIP() << "no btrfs or loop devices";
  }
  probe(dir / "m", true);
  expectNative(dir / "m");
}

TEST_F(VolumeProbeTest, LeftoverProbeFolderIsRemovedAndTheTestSkipped) {
  ScratchFolder dir;
  dir.folder(".TDMTestFile");
  dir.file(".TDMTestFile/stale");
  probe(dir.path(), true);
  EXPECT_NE(access((dir / ".TDMTestFile").c_str(), F_OK), 0);
  EXPECT_EQ(settings.params.disablePermissionsDetection, geteuid() != 0);
}

TEST_F(VolumeProbeTest, CopyBufferIsTheSmallerOfTheVolumes) {
  ScratchFolder dir;
  settings.copyBufferSize = 4096;
  probe(dir.path(), false);
  EXPECT_EQ(settings.copyBufferSize, 4096u);
  // A source probe leaves the destination's facts alone and makes no probe folder.
  EXPECT_TRUE(settings.destinationIsLocalVolume);
}

TEST_F(VolumeProbeTest, DestinationThatMayNotBeWrittenIsFatal) {
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root and useradd";
  ScratchFolder dir;
  chmod(dir.path().c_str(), 0755);
  auto root = Ref::adopt(new KWRLocalFSObjectInfo(dir.path()));
  int error = 0;
  tdm::test::runAsUser(*user, [&] {
    try {
      root->optimizeCopySettings(true);
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      error = e->getKWRErrorCode();
      EXPECT_EQ(e->getOSErrorCode(), -5000);
    }
  });
  EXPECT_EQ(error, 2001);
}

}  // namespace
