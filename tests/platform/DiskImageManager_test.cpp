// Disk images on real loop devices: small sparse ext4 images that grow, squashfs compression,
// refusals of files that are not the user's own image, and mounts left by a process that died.
#include "platform/DiskImageManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/RsyncOracle.h"
#include "common/ScratchFolder.h"
#include "support/MountTable.h"

namespace tdm {
namespace {

using test::ScratchFolder;

// All four image tools must be executable, and the process must be root with read access to
// /dev/loop-control. If anything is missing, the whole fixture is skipped.
bool toolsAvailable() {
  for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/sbin/resize2fs", "/usr/bin/mksquashfs",
                           "/usr/bin/unsquashfs"}) {
    if (access(tool, X_OK) != 0) return false;
  }
  return geteuid() == 0 && access("/dev/loop-control", R_OK) == 0;
}

constexpr int kCapSysResource = 24;

// The CapEff line of /proc/self/status holds the effective capability mask in hexadecimal. Bit 24
// is CAP_SYS_RESOURCE, so a mask of 1000000 alone has it. With no such line, the capability counts
// as absent.
bool hasCapability(int capability) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> capability) & 1;
    }
  }
  return false;
}

uint64_t volumeBytes(const std::string& path) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return 0;
  // The total size of the mounted file system in bytes, or 0 when statvfs fails.
  return uint64_t{st.f_blocks} * st.f_frsize;
}

void writeFile(const std::string& path, size_t bytes, char fill) {
  std::ofstream out(path, std::ios::binary);
  // Writes in 64 KiB chunks with the last one cut to what is left, so 1000 bytes is a single write
  // of 1000.
  std::string chunk(1 << 16, fill);
  for (size_t done = 0; done < bytes; done += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
}

// Loop devices whose backing file is `path`.
int loopDevicesBackedBy(const std::string& path) {
  struct stat want;
  if (stat(path.c_str(), &want) != 0) return 0;
  int count = 0;
  // Only /dev/loop0 to /dev/loop255 are examined. The backing file is matched by inode and device,
  // so another path to the same file still counts.
  for (int n = 0; n < 256; n++) {
    std::string backing = MountTable::loopBackingFile("/dev/loop" + std::to_string(n));
    struct stat st;
    if (!backing.empty() && stat(backing.c_str(), &st) == 0 && st.st_ino == want.st_ino &&
        st.st_dev == want.st_dev) {
      count++;
    }
  }
  return count;
}

class DiskImageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolsAvailable()) GTEST_SKIP() << "needs root, loop devices, e2fsprogs, squashfs-tools";
    folder_ = scratch_.folder("images", 0755);
    DiskImageManager::Options options;
    // Images start at 16 MiB, which the size check after the first mount relies on.
    options.initialBytes = 16u << 20;
    options.mountsFolder = scratch_ / "volumes";
    manager_ = std::make_unique<DiskImageManager>(options);
  }

  ScratchFolder scratch_;
  std::string folder_;
  std::unique_ptr<DiskImageManager> manager_;
};

TEST_F(DiskImageManagerTest, GrowsCompressesAndReadsBackTheSameTree) {
  KWRHDIUtilities::Image image{folder_, "Backup", true};
  std::string mountPoint = manager_->mountReadWrite(image);
  ASSERT_FALSE(mountPoint.empty()) << manager_->lastLogs();
  // Mounting again returns the same mount point rather than making a second mount.
  EXPECT_EQ(manager_->mountReadWrite(image), mountPoint) << "a mounted image is mounted once";
  // Under 17 MiB shows the new image still has its initial 16 MiB size.
  EXPECT_LT(volumeBytes(mountPoint), 17u << 20);

  // More than the new image holds: it grows while mounted, twice. The kernel grows a mounted
  // ext4 only for a process with CAP_SYS_RESOURCE; without it, growing fails and says why.
  if (hasCapability(kCapSysResource)) {
    // Grows the image to 40 MiB, fills 24 MiB of it, then grows it to 64 MiB with that data
    // mounted. The check afterwards allows 8 MiB less than the 64 asked for.
    ASSERT_TRUE(manager_->resize(image, 40u << 20)) << manager_->lastLogs();
    writeFile(mountPoint + "/big", 24u << 20, 'a');
    ASSERT_TRUE(manager_->resize(image, 64u << 20)) << manager_->lastLogs();
    EXPECT_GT(volumeBytes(mountPoint), 56u << 20);
  } else {
    EXPECT_FALSE(manager_->resize(image, 40u << 20));
    EXPECT_NE(manager_->lastLogs().find("resize"), std::string::npos) << manager_->lastLogs();
    // Without the capability only 8 MiB is written, which fits in the initial 16 MiB image.
    writeFile(mountPoint + "/big", 8u << 20, 'a');
  }
  mkdir((mountPoint + "/folder").c_str(), 0750);
  writeFile(mountPoint + "/folder/small", 1000, 'b');
  struct stat st;
  ASSERT_EQ(stat((folder_ + "/Backup.sparseimage").c_str(), &st), 0);
  // Fewer allocated bytes (512 per block) than the file's length shows that parts of it were never
  // written.
  EXPECT_LT(st.st_blocks * 512, st.st_size) << "the image file stays sparse";

  // The copy taken from the read-write mount after compress is what the compressed image, mounted
  // read-only, must match later.
  ASSERT_TRUE(manager_->compress(image)) << manager_->lastLogs();
  std::string source = scratch_.folder("expected");
  ASSERT_EQ(test::runProgram({"cp", "-a", mountPoint + "/.", source}), 0);
  ASSERT_TRUE(manager_->unmount(image)) << manager_->lastLogs();
  // After the unmount, no loop device may still point at the image file.
  EXPECT_EQ(loopDevicesBackedBy(folder_ + "/Backup.sparseimage"), 0);
  EXPECT_EQ(access(mountPoint.c_str(), F_OK), -1) << "the mount point goes with the mount";

  std::string readOnly = manager_->mountReadOnly(image);
  ASSERT_FALSE(readOnly.empty()) << manager_->lastLogs();
  EXPECT_EQ(test::rsyncDifferences(source, readOnly, true, {"lost+found"}), "");
  EXPECT_NE(access((readOnly + "/new").c_str(), F_OK), 0);
  // Creating a file must fail with EROFS, the error for a read-only file system, and not with some
  // other refusal.
  EXPECT_EQ(open((readOnly + "/new").c_str(), O_CREAT | O_WRONLY, 0644), -1);
  EXPECT_EQ(errno, EROFS);
  ASSERT_TRUE(manager_->unmount(image));

  // Without its working copy, a compressed image is written through a new one made from it.
  ASSERT_EQ(unlink((folder_ + "/Backup.sparseimage").c_str()), 0);
  std::string again = manager_->mountReadWrite(image);
  ASSERT_FALSE(again.empty()) << manager_->lastLogs();
  EXPECT_EQ(test::rsyncDifferences(source, again, true, {"lost+found"}), "");
  EXPECT_TRUE(manager_->unmount(image));
}

TEST_F(DiskImageManagerTest, RefusesFilesThatAreNotTheUsersOwnImage) {
  std::string victim = scratch_.file("victim", "precious");
  struct Case {
    const char* what;
    std::function<void(const std::string& image)> plant;
  } cases[] = {
      {"a link to another file", [&](const std::string& p) { symlink(victim.c_str(), p.c_str()); }},
      {"a link to a device", [&](const std::string& p) { symlink("/dev/null", p.c_str()); }},
      {"another user's file",
       [&](const std::string& p) {
         writeFile(p, 16u << 20, 0);
         chown(p.c_str(), 65534, 65534);
       }},
      {"a file others may write",
       [&](const std::string& p) {
         writeFile(p, 16u << 20, 0);
         chmod(p.c_str(), 0666);
       }},
      {"a second name of another file",
       [&](const std::string& p) { link(victim.c_str(), p.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case plants at the same name. The name is removed first, so the previous case's file
    // is gone.
    std::string path = folder_ + "/Planted.sparseimage";
    unlink(path.c_str());
    c.plant(path);
    KWRHDIUtilities::Image image{folder_, "Planted", false};
    // Each operation must refuse the planted file, and the refusal must leave something in the
    // logs.
    EXPECT_EQ(manager_->mountReadWrite(image), "");
    EXPECT_FALSE(manager_->lastLogs().empty());
    EXPECT_EQ(manager_->mountReadOnly(image), "");
    EXPECT_FALSE(manager_->resize(image, 64u << 20));
  }
  // The victim's content is unchanged, so none of the refusals wrote through a link or a second
  // name.
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
  // A name that climbs out of the folder is refused as well.
  EXPECT_EQ(manager_->mountReadWrite({folder_, "../escape", false}), "");
}

TEST_F(DiskImageManagerTest, MountsOfAProcessThatDiedAreCleanedUp) {
  KWRHDIUtilities::Image image{folder_, "Crashed", false};
  // The child inherits the manager and mounts with it, then ends with _exit, so no unmount or
  // destructor runs. Its exit status says whether the mount succeeded.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Mounts and dies without unmounting, as an engine that crashes mid-run.
    _exit(manager_->mountReadWrite(image).empty() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string image_path = folder_ + "/Crashed.sparseimage";
  // Exactly one loop device is still backed by the image after the child is gone.
  ASSERT_EQ(loopDevicesBackedBy(image_path), 1);

  // A mount kept on purpose (no claim) and one of a live process stay.
  std::string kept = manager_->mountReadWrite({folder_, "Kept", false});
  ASSERT_FALSE(kept.empty());
  manager_->keepMounted({folder_, "Kept", false});
  std::string live = manager_->mountReadWrite({folder_, "Live", false});
  ASSERT_FALSE(live.empty());

  // Only the dead child's mount counts as abandoned. Kept was marked with keepMounted, and Live
  // belongs to this process, which is still running.
  std::vector<std::string> cleaned = manager_->mounts().cleanUpAbandoned();
  ASSERT_EQ(cleaned.size(), 1u);
  EXPECT_EQ(loopDevicesBackedBy(image_path), 0);
  EXPECT_EQ(loopDevicesBackedBy(folder_ + "/Kept.sparseimage"), 1);
  EXPECT_EQ(loopDevicesBackedBy(folder_ + "/Live.sparseimage"), 1);
  // The two mounts that remain are removed so that neither outlives the test.
  EXPECT_TRUE(manager_->mounts().unmount(kept, nullptr));
  EXPECT_TRUE(manager_->unmount({folder_, "Live", false}));
}

}  // namespace
}  // namespace tdm
