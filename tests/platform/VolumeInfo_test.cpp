/*
 * Tests VolumeInfo: how a filesystem type name maps to a VolumeFamily and to capabilities, and how
 * the parameters of the volume holding an open folder are read. The helper opens the folder with
 * FolderHandle::openRoot and passes its descriptor to readVolumeParameters. The copy buffer size
 * is checked against the block size. A tmpfs mounted on a scratch folder checks the reported type,
 * mount point and family. volumeReferenceForDevice is expected to give a negative value that is
 * distinct per device and the same on every call.
 */
#include "platform/VolumeInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/ScratchFolder.h"
#include "platform/FolderHandle.h"
#include "platform/ResultCodes.h"

namespace tdm {
namespace {

TEST(VolumeInfoTest, FamiliesAndCapabilitiesFollowTheType) {
  struct Case {
    const char* type;
    VolumeFamily family;
    bool caseSensitive;
    bool symlinks;
  } cases[] = {
      {"ext4", VolumeFamily::Native, true, true},
      {"btrfs", VolumeFamily::Native, true, true},
      {"tmpfs", VolumeFamily::Native, true, true},
      {"nfs4", VolumeFamily::Server, true, true},
      {"cifs", VolumeFamily::Server, false, true},
      {"fuse.sshfs", VolumeFamily::Server, true, true},
      {"vfat", VolumeFamily::Foreign, false, false},
      {"exfat", VolumeFamily::Foreign, false, false},
      {"iso9660", VolumeFamily::Foreign, true, true},
      {"squashfs", VolumeFamily::Other, false, false},
  };
  // Every type is checked for its family and for both capabilities.
  for (const auto& c : cases) {
    EXPECT_EQ(volumeFamilyForType(c.type), c.family) << c.type;
    EXPECT_EQ(capabilitiesForType(c.type).caseSensitive, c.caseSensitive) << c.type;
    EXPECT_EQ(capabilitiesForType(c.type).symlinks, c.symlinks) << c.type;
  }
  // vfat is expected to report no support for files of 2 TB.
  EXPECT_FALSE(capabilitiesForType("vfat").files2TB);
}

// The parameters of the volume that holds path, read through an open folder.
int32_t readVolumeAt(const std::string& path, VolumeParameters* volume) {
  FolderHandle::Ref folder;
  int32_t status = FolderHandle::openRoot(path, &folder);
  // A failure from openRoot is returned as is; otherwise the volume is read while the folder
  // reference keeps its descriptor open.
  return status == kResultNoErr ? readVolumeParameters(folder->fd(), volume) : status;
}

TEST(VolumeInfoTest, ReadsTheMountOfAnOpenFolder) {
  test::ScratchFolder dir;
  VolumeParameters volume;
  ASSERT_EQ(readVolumeAt(dir.path(), &volume), kResultNoErr);
  EXPECT_FALSE(volume.fsType.empty());
  EXPECT_GT(volume.totalBytes, 0u);
  EXPECT_GT(copyBufferSizeFor(volume), 0u);
  // The copy buffer is a whole number of blocks.
  EXPECT_EQ(copyBufferSizeFor(volume) % volume.blockSize, 0u);

  dir.folder("m");
  // Skipped when tmpfs cannot be mounted, for example without the rights to mount.
  if (!dir.mount("m", "tmpfs", "tmpfs", "size=4m")) GTEST_SKIP() << "cannot mount tmpfs";
  ASSERT_EQ(readVolumeAt(dir / "m", &volume), kResultNoErr);
  EXPECT_EQ(volume.fsType, "tmpfs");
  EXPECT_EQ(volume.mountPoint, dir / "m");
  EXPECT_EQ(volume.family, VolumeFamily::Native);
}

TEST(VolumeInfoTest, VolumeReferencesAreSmallAndStablePerDevice) {
  // The results are expected to be negative, distinct for the two devices and the same on a second
  // call.
  int16_t a = volumeReferenceForDevice(12345678);
  int16_t b = volumeReferenceForDevice(87654321);
  EXPECT_NE(a, b);
  EXPECT_EQ(volumeReferenceForDevice(12345678), a);
  EXPECT_LT(a, 0);
}

}  // namespace
}  // namespace tdm
