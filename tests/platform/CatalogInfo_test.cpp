/*
 * Tests the catalog record kept for items on the local file system. It covers three things: dates
 * converted to and from the catalog format, errno values mapped to result codes, and records built
 * from stat data plus Finder information and resource fork lengths held in extended attributes.
 * The helpers below open the folder that holds a path and hand the item's name to
 * readCatalogInfoAt or writeCatalogInfoAt, so every call goes through a folder handle and a name.
 * A bitmap chooses which parts of a record are read or written.
 */
#include "platform/CatalogInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "common/ScratchFolder.h"
#include "platform/ResultCodes.h"
#include "platform/VolumeInfo.h"

namespace tdm {
namespace {

// The record of the item at path, read through the folder that holds it.
int32_t readCatalogInfo(const std::string& path, uint32_t bitmap, CatalogInfo* out) {
  FolderHandle::Ref folder;
  std::string name;
  // openContainer splits the path into its folder, which it opens, and the final name. Any
  // failure, such as a missing folder, is returned as it stands.
  int32_t status = FolderHandle::openContainer(path, &folder, &name);
  if (status != kResultNoErr) return status;
  return readCatalogInfoAt(*folder, name.c_str(), bitmap, out, geteuid());
}

int32_t writeCatalogInfo(const std::string& path, uint32_t bitmap, const CatalogInfo& info) {
  FolderHandle::Ref folder;
  std::string name;
  int32_t status = FolderHandle::openContainer(path, &folder, &name);
  return status == kResultNoErr ? writeCatalogInfoAt(*folder, name, bitmap, info) : status;
}

TEST(CatalogDateTest, RoundTripsAndRejectsDatesOutsideTheFormat) {
  // Half a second in nanoseconds becomes a fraction of 0x8000, which is 0.5 × 65536, so the date
  // survives the round trip through toFileTime exactly.
  FileTime time{1700000000, 500000000};
  auto date = CatalogDate::fromFileTime(time);
  ASSERT_TRUE(date);
  EXPECT_EQ(date->fraction, 0x8000);
  EXPECT_EQ(date->toFileTime(), time);
  uint8_t bytes[8];
  date->encode(bytes);
  // The eight encoded bytes decode back to an equal date.
  EXPECT_EQ(CatalogDate::decode(bytes), *date);
  EXPECT_DOUBLE_EQ(date->toDate().toUnix(), 1700000000.5);

  // kUnixOffset seconds before the Unix epoch is the earliest date the format holds, and one
  // second earlier is rejected. So is 2^48 seconds after the epoch, which is past the format's
  // upper end.
  EXPECT_TRUE(CatalogDate::fromFileTime({-CatalogDate::kUnixOffset, 0}));  // 1904-01-01
  EXPECT_FALSE(CatalogDate::fromFileTime({-CatalogDate::kUnixOffset - 1, 0}));
  EXPECT_FALSE(CatalogDate::fromFileTime({int64_t{1} << 48, 0}));
}

TEST(ResultCodesTest, ErrnoMapping) {
  struct Case {
    int err;
    bool immutable;
    int32_t code;
  } cases[] = {{ENOENT, false, -43}, {EACCES, false, -5000},  {EPERM, false, -5000},
               {EPERM, true, -45},   {EEXIST, false, -48},    {ENOTDIR, false, -1407},
               {ENOSPC, false, -34}, {EBUSY, false, -47},     {ENODEV, false, -35},
               {ENXIO, false, -35},  {ENOTEMPTY, false, -47}, {EIO, false, -EIO}};
  for (const auto& c : cases)
    EXPECT_EQ(resultCodeFromErrno(c.err, c.immutable), c.code) << c.err;
  EXPECT_STREQ(resultCodeDomain(-EIO), "NSPOSIXErrorDomain");
  EXPECT_STREQ(resultCodeDomain(kResultAccessDenied), "NSOSStatusErrorDomain");
}

TEST(CatalogInfoTest, ReadsTheRecordOfAFileWithItsAttributes) {
  test::ScratchFolder dir;
  std::string path = dir.file("a.txt", "hello");
  dir.setModificationTime("a.txt", 1600000000, 123456789);
  // Bytes 0 to 3 of the Finder information are expected back as the file type 0x54455854, and
  // bytes 8 and 9 as the flags 0x4002. Byte 20 is offset 4 of the second 16 bytes, which is
  // extFinderInfo[4].
  uint8_t finder[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0x40, 0x02};
  finder[20] = 7;
  ASSERT_EQ(setxattr(path.c_str(), kFinderInfoXattr, finder, 32, 0), 0);
  ASSERT_EQ(setxattr(path.c_str(), kResourceForkXattr, "0123456789", 10, 0), 0);
  // A second name gives the file a link count of 2, which isHardLink is expected to report.
  ASSERT_EQ(link(path.c_str(), (dir / "b.txt").c_str()), 0);

  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(path, catinfo::kDefaultRead, &info), kResultNoErr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // nodeID is expected to equal the inode number, and the volume to follow from the device the
  // file is on.
  EXPECT_EQ(info.nodeID, st.st_ino);
  EXPECT_EQ(info.contentModDate, (FileTime{1600000000, 123456789}));
  EXPECT_EQ(info.dataLogicalSize, 5u);
  EXPECT_EQ(info.rsrcLogicalSize, 10u);
  EXPECT_EQ(info.fileType(), 0x54455854u);
  EXPECT_EQ(info.finderFlags(), 0x4002);
  EXPECT_EQ(info.extFinderInfo[4], 7);
  EXPECT_TRUE(info.isHardLink());
  EXPECT_FALSE(info.isDirectory());
  EXPECT_EQ(info.mode, st.st_mode);
  EXPECT_EQ(info.volume, volumeReferenceForDevice(st.st_dev));

  // Without the attribute parts in the bitmap nothing is read from the attributes.
  ASSERT_EQ(readCatalogInfo(path, catinfo::kContentMod, &info), kResultNoErr);
  // Fields are zero without the attribute bits, which also shows the earlier values were
  // overwritten rather than kept.
  EXPECT_EQ(info.rsrcLogicalSize, 0u);
  EXPECT_EQ(info.fileType(), 0u);

  // A folder is expected to read as a directory, not as a hard link, and to have no data size.
  ASSERT_EQ(readCatalogInfo(dir.folder("d"), catinfo::kDefaultRead, &info), kResultNoErr);
  EXPECT_TRUE(info.isDirectory());
  EXPECT_FALSE(info.isHardLink());
  EXPECT_EQ(info.dataLogicalSize, 0u);
  // A missing item gives kResultFileNotFound, the code ENOENT maps to.
  EXPECT_EQ(readCatalogInfo(dir / "missing", catinfo::kDefaultRead, &info), kResultFileNotFound);
}

TEST(CatalogInfoTest, SymbolicLinkIsKnownByTypeAndCreator) {
  test::ScratchFolder dir;
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(dir.symlink("l", "nowhere"), catinfo::kDefaultRead, &info), 0);
  EXPECT_TRUE(info.isSymbolicLink());
  EXPECT_EQ(info.fileType(), kSymlinkFileType);
  EXPECT_EQ(info.fileCreator(), kSymlinkCreator);
  // The data size of a symbolic link is the length of its target, 7 for "nowhere".
  EXPECT_EQ(info.dataLogicalSize, 7u);
}

TEST(CatalogInfoTest, WritesTheSettablePartsAndKeepsTheRest) {
  // Giving a file to other users and setting the lock flag need privileges, so the test runs only
  // as root.
  if (geteuid() != 0) GTEST_SKIP() << "ownership and the lock flag need root";
  test::ScratchFolder dir;
  std::string path = dir.file("f", "x");
  CatalogInfo before;
  ASSERT_EQ(readCatalogInfo(path, catinfo::kDefaultRead, &before), 0);

  CatalogInfo wanted = before;
  wanted.userID = 65534;
  wanted.groupID = 65533;
  // 0100640 is a regular file with permissions rw-r-----.
  wanted.mode = 0100640;
  wanted.contentModDate = {1500000000, 987654321};
  wanted.accessDate = {1400000000, 1};
  wanted.createDate = {1000, 0};  // cannot be set: kept without an error
  wanted.finderInfo[0] = 'A';
  wanted.extFinderInfo[15] = 9;
  wanted.backupDate = {1300000000, 0};
  wanted.nodeFlags |= nodeflags::kLocked;
  // Asks for the default parts plus ownership, so the user and group change too.
  uint32_t everything = catinfo::kDefaultRead | catinfo::kSetOwnership;
  ASSERT_EQ(writeCatalogInfo(path, everything, wanted), kResultNoErr);

  CatalogInfo after;
  ASSERT_EQ(readCatalogInfo(path, catinfo::kDefaultRead, &after), 0);
  EXPECT_EQ(after.userID, 65534u);
  EXPECT_EQ(after.groupID, 65533u);
  EXPECT_EQ(after.mode, 0100640);
  EXPECT_EQ(after.contentModDate, wanted.contentModDate);
  EXPECT_EQ(after.accessDate, wanted.accessDate);
  EXPECT_EQ(after.createDate, before.createDate);
  EXPECT_EQ(0, memcmp(after.finderInfo, wanted.finderInfo, 16));
  EXPECT_EQ(0, memcmp(after.extFinderInfo, wanted.extFinderInfo, 16));
  EXPECT_EQ(after.backupDate, wanted.backupDate);
  EXPECT_TRUE(after.isLocked());

  // A locked item is unlocked for a write and stays locked; Finder information of zeros is
  // removed rather than stored.
  CatalogInfo cleared = after;
  memset(cleared.finderInfo, 0, 16);
  memset(cleared.extFinderInfo, 0, 16);
  ASSERT_EQ(writeCatalogInfo(path, catinfo::kFinderInfo | catinfo::kFinderXInfo, cleared), 0);
  // getxattr returns -1 when the attribute is absent, showing that all-zero Finder information was
  // removed rather than stored.
  EXPECT_EQ(getxattr(path.c_str(), kFinderInfoXattr, nullptr, 0), -1);
  ASSERT_EQ(readCatalogInfo(path, catinfo::kDefaultRead, &after), 0);
  EXPECT_TRUE(after.isLocked());
  cleared.nodeFlags &= ~nodeflags::kLocked;
  // The item becomes unlocked only when the lock flag is cleared in the record and that part is
  // written.
  ASSERT_EQ(writeCatalogInfo(path, catinfo::kNodeFlags, cleared), 0);
  ASSERT_EQ(readCatalogInfo(path, catinfo::kDefaultRead, &after), 0);
  EXPECT_FALSE(after.isLocked());
}

}  // namespace
}  // namespace tdm
