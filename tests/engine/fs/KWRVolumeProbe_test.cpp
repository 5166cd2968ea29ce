// The volume probe (optimizeCopySettings) on real volumes, and what a run as root then does with
// the owners and modes of its copies: the native file system of the test folder, tmpfs, and
// loop-mounted ext4, btrfs, xfs and vfat images plus ramfs (a type the file layer has no entry
// for).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CopyTestSupport.h"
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

// A volume of the type mounted at dir/m; false when this machine cannot make one.
bool mountVolume(ScratchFolder& dir, const std::string& type) {
  dir.folder("m");
  if (type == "ramfs") return dir.mount("m", "ramfs", "ramfs");
  if (type == "bindfs") {
    // A volume that keeps modes but not owners (chown succeeds and changes nothing), as a
    // server that maps every owner to one user does.
    dir.folder("behind");
    return dir.mountWith({"bindfs", "-o", "chown-ignore,chgrp-ignore", dir / "behind"}, "m");
  }
  std::string image = dir / (type + ".img");
  std::vector<std::vector<std::string>> make = {
      {"ext4", "8M", "mkfs.ext4", "-q", "-F", image},
      {"btrfs", "16M", "mkfs.btrfs", "-q", "--mixed", image},
      // The smallest xfs there is; the image stays sparse but for its log.
      {"xfs", "300M", "mkfs.xfs", "-q", image},
      {"vfat", "4M", "mkfs.vfat", image},
      {"fusefat", "4M", "mkfs.vfat", image},
  };
  for (auto& row : make) {
    if (row[0] != type) continue;
    if (tdm::test::runProgram({"truncate", "-s", row[1], image}) != 0) return false;
    if (tdm::test::runProgram(std::vector<std::string>(row.begin() + 2, row.end())) != 0) {
      return false;
    }
    // Kernels without FAT reach the same volume through FUSE.
    if (type == "fusefat") return dir.mountWith({"fusefat", "-o", "rw+", image}, "m");
    return dir.mount("m", type, image, "loop");
  }
  return false;
}

struct Copied {
  struct stat st = {};
  std::string content;
};
Copied copiedAt(const std::string& path) {
  Copied c;
  lstat(path.c_str(), &c.st);
  c.content = copytest::readBytes(path);
  return c;
}

// A run as root: the destination is probed, then a small tree of the test user's and root's
// items is copied. Where the volume keeps owners, copies keep theirs; where it cannot, the run
// warns once, copies anyway, and gives no copy to anyone.
TEST_F(VolumeProbeTest, RootRunsKeepOwnersWhereTheVolumeCanAndWarnOnceWhereItCannot) {
  auto user = tdm::test::ensureTestUser();
  if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and a test user";
  struct Case {
    const char* type;
    bool keepsOwners;
    bool keepsModes;
  } cases[] = {{"ext4", true, true},   {"btrfs", true, true},  {"xfs", true, true},
               {"ramfs", true, true},  {"vfat", false, false}, {"fusefat", false, false},
               {"bindfs", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ScratchFolder dir;
    if (!mountVolume(dir, c.type)) {
      std::printf("note: no %s volume can be made here\n", c.type);
      continue;
    }
    dir.folder("src");
    dir.folder("src/theirs", 0750);
    dir.file("src/theirs/file", "the user's");
    dir.file("src/rootfile", "root's");
    chmod((dir / "src/theirs/file").c_str(), 0640);
    chmod((dir / "src/rootfile").c_str(), 0600);
    for (const char* item : {"src/theirs", "src/theirs/file"})
      chown((dir / item).c_str(), user->uid, user->gid);
    warnings.clear();
    settings.params = KWRFilterParams::initial(true, user->uid, false, false);
    settings.copyBufferSize = 0;
    auto source = Ref::adopt(new KWRLocalFSObjectInfo(dir / "src"));
    // Below the volume's root: the root of a FAT volume has no dates to give.
    dir.folder("m/backup");
    auto destination = Ref::adopt(new KWRLocalFSObjectInfo(dir / "m/backup"));
    copytest::Failure failure = copytest::failureOf([&] {
      source->optimizeCopySettings(false);
      destination->optimizeCopySettings(true);
    });
    EXPECT_EQ(failure.number, 0) << failure.code;
    EXPECT_EQ(settings.params.disablePermissionsDetection, !c.keepsOwners);
    EXPECT_EQ(settings.params.enableACLSupport, c.keepsOwners);
    EXPECT_EQ(warnings, c.keepsOwners ? std::vector<int>{} : std::vector<int>{10203});
    std::vector<std::string> failures;
    failure = copytest::failureOf(
        [&] { copytest::copyTree(source.get(), destination.get(), &failures); });
    EXPECT_EQ(failure.number, 0) << failure.code;
    EXPECT_TRUE(failures.empty()) << failures.front();
    Copied file = copiedAt(dir / "m/backup/theirs/file");
    Copied rootFile = copiedAt(dir / "m/backup/rootfile");
    Copied folder = copiedAt(dir / "m/backup/theirs");
    EXPECT_EQ(file.content, "the user's");
    EXPECT_EQ(rootFile.content, "root's");
    if (c.keepsOwners) {
      EXPECT_EQ(file.st.st_uid, user->uid);
      EXPECT_EQ(file.st.st_gid, user->gid);
      EXPECT_EQ(file.st.st_mode & 07777, 0640u);
      EXPECT_EQ(folder.st.st_uid, user->uid);
      EXPECT_EQ(folder.st.st_mode & 07777, 0750u);
      EXPECT_EQ(rootFile.st.st_uid, 0u);
      EXPECT_EQ(rootFile.st.st_mode & 07777, 0600u);
    } else {
      // Nothing was given to the script's owner, and where the volume keeps modes, a copy is
      // for whoever the volume made its owner alone.
      for (const Copied* copy : {&file, &rootFile, &folder}) {
        EXPECT_NE(copy->st.st_uid, user->uid);
        if (c.keepsModes) {
          EXPECT_EQ(copy->st.st_mode & 077, 0u);
        }
      }
    }
    EXPECT_NE(access((dir / "m/backup/.TDMTestFile").c_str(), F_OK), 0);
  }
}

// The source's volume changes nothing of how copies are owned: a source on a type the file
// layer has no entry for (ramfs) is copied with its owners onto a volume that keeps them.
TEST_F(VolumeProbeTest, TheSourcesVolumeChangesNothingOfTheOwners) {
  auto user = tdm::test::ensureTestUser();
  if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and a test user";
  ScratchFolder dir;
  if (!mountVolume(dir, "ramfs")) GTEST_SKIP() << "no ramfs";
  dir.folder("dst");
  dir.file("m/theirs", "the user's");
  chown((dir / "m/theirs").c_str(), user->uid, user->gid);
  chmod((dir / "m/theirs").c_str(), 0600);
  settings.params = KWRFilterParams::initial(true, 0, false, false);
  auto source = Ref::adopt(new KWRLocalFSObjectInfo(dir / "m"));
  auto destination = Ref::adopt(new KWRLocalFSObjectInfo(dir / "dst"));
  source->optimizeCopySettings(false);
  destination->optimizeCopySettings(true);
  EXPECT_FALSE(settings.params.disablePermissionsDetection);
  std::vector<std::string> failures;
  copytest::copyTree(source.get(), destination.get(), &failures);
  EXPECT_TRUE(failures.empty());
  Copied copy = copiedAt(dir / "dst/theirs");
  EXPECT_EQ(copy.st.st_uid, user->uid);
  EXPECT_EQ(copy.st.st_mode & 07777, 0600u);
}

TEST_F(VolumeProbeTest, LeftoverProbeFolderIsRemovedAndTheProbeMadeAnyway) {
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
