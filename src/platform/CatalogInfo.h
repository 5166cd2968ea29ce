// The catalog record of one item, read from the file system: node identity, volume, dates,
// ownership and mode, Finder information, lock and hard-link flags, data and resource sizes.
//
// Mapping: node id = inode; volume reference = a small per-process number for each device
// (volumeReferenceForDevice); content-modification = mtime, attribute-modification = ctime,
// access = atime, creation = birth time (read only), backup date = the xattr
// "user.tidemark.backup" (8-byte big-endian Unix seconds); Finder and extended Finder
// information = the 32-byte xattr "user.com.apple.FinderInfo", big-endian as on the original
// platform (absent = zeros); locked = the immutable inode flag; hard link = a non-folder with
// more than one link; resource fork = the xattr "user.com.apple.ResourceFork".
#ifndef TIDEMARK_PLATFORM_CATALOGINFO_H_
#define TIDEMARK_PLATFORM_CATALOGINFO_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/CatalogDate.h"
#include "platform/FolderHandle.h"

namespace tdm {

// Which parts of a record are read or written.
namespace catinfo {
inline constexpr uint32_t kTextEncoding = 0x1;
inline constexpr uint32_t kNodeFlags = 0x2;
inline constexpr uint32_t kVolume = 0x4;
inline constexpr uint32_t kParentDirID = 0x8;
inline constexpr uint32_t kNodeID = 0x10;
inline constexpr uint32_t kCreateDate = 0x20;
inline constexpr uint32_t kContentMod = 0x40;
inline constexpr uint32_t kAttrMod = 0x80;
inline constexpr uint32_t kAccessDate = 0x100;
inline constexpr uint32_t kBackupDate = 0x200;
inline constexpr uint32_t kPermissions = 0x400;
inline constexpr uint32_t kFinderInfo = 0x800;
inline constexpr uint32_t kFinderXInfo = 0x1000;
inline constexpr uint32_t kValence = 0x2000;
inline constexpr uint32_t kDataSizes = 0x4000;
inline constexpr uint32_t kRsrcSizes = 0x8000;
inline constexpr uint32_t kUserAccess = 0x80000;
inline constexpr uint32_t kSetOwnership = 0x100000;
// Everything an ordinary read asks for.
inline constexpr uint32_t kDefaultRead = 0x8dff7;
}  // namespace catinfo

namespace nodeflags {
inline constexpr uint32_t kLocked = 0x1;
inline constexpr uint32_t kIsDirectory = 0x10;
inline constexpr uint32_t kHardLink = 0x100;
}  // namespace nodeflags

inline constexpr const char* kFinderInfoXattr = "user.com.apple.FinderInfo";
inline constexpr const char* kResourceForkXattr = "user.com.apple.ResourceFork";
inline constexpr const char* kBackupDateXattr = "user.tidemark.backup";

struct CatalogInfo {
  uint32_t nodeFlags = 0;
  int16_t volume = 0;
  uint64_t parentDirID = 0;
  uint64_t nodeID = 0;
  FileTime createDate, contentModDate, attributeModDate, accessDate, backupDate;
  uint32_t userID = 0;
  uint32_t groupID = 0;
  uint8_t userAccess = 0;  // read 4, write 2, search 1 for the calling user
  uint16_t mode = 0;       // st_mode: type and permission bits
  uint8_t finderInfo[16] = {};
  uint8_t extFinderInfo[16] = {};
  uint64_t dataLogicalSize = 0;
  uint64_t dataPhysicalSize = 0;
  uint64_t rsrcLogicalSize = 0;
  uint64_t rsrcPhysicalSize = 0;
  uint32_t textEncodingHint = 0;
  uint32_t linkCount = 0;
  uint64_t device = 0;         // st_dev
  uint64_t specialDevice = 0;  // st_rdev: the numbers a device node stands for
  uint64_t mountID = 0;        // 0 when the kernel does not tell
  bool mountRootKnown = false;
  bool mountRoot = false;  // the item is the root of a mount

  bool isDirectory() const { return (nodeFlags & nodeflags::kIsDirectory) != 0; }
  bool isLocked() const { return (nodeFlags & nodeflags::kLocked) != 0; }
  bool isHardLink() const { return (nodeFlags & nodeflags::kHardLink) != 0; }
  bool isSymbolicLink() const { return (mode & 0170000) == 0120000; }
  bool isRegularFile() const { return (mode & 0170000) == 0100000; }
  // A pipe, socket or device node.
  bool isSpecial() const {
    uint32_t type = mode & 0170000u;
    return type == 0010000 || type == 0140000 || type == 0020000 || type == 0060000;
  }
  bool isDeviceNode() const {
    uint32_t type = mode & 0170000u;
    return type == 0020000 || type == 0060000;
  }
  ItemIdentity identity() const { return ItemIdentity{device, nodeID, mode & 0170000u}; }

  // Fields of the Finder information, read as big-endian words.
  uint32_t fileType() const { return be32(finderInfo); }
  uint32_t fileCreator() const { return be32(finderInfo + 4); }
  uint16_t finderFlags() const {
    return static_cast<uint16_t>((finderInfo[8] << 8) | finderInfo[9]);
  }
  void setFinderFlags(uint16_t flags) {
    finderInfo[8] = static_cast<uint8_t>(flags >> 8);
    finderInfo[9] = static_cast<uint8_t>(flags);
  }

 private:
  static uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
};

// Finder type and creator that mark a symbolic link.
inline constexpr uint32_t kSymlinkFileType = 0x736c6e6b;  // 'slnk'
inline constexpr uint32_t kSymlinkCreator = 0x72686170;   // 'rhap'

// Reads the record of the item `name` in a folder, without following it if it is a link.
// The user access is computed for euid (the calling thread's effective user, which a caller
// reading many items asks for once). Returns 0 or a result code (kResultFileNotFound when the
// item is gone).
int32_t readCatalogInfoAt(const FolderHandle& folder, const char* name, uint32_t bitmap,
                          CatalogInfo* out, uint32_t euid);
// The record of an open item (see FolderHandle::openItem).
int32_t readCatalogInfoFd(int fd, uint32_t bitmap, CatalogInfo* out, uint32_t euid);

// Writes the parts of a record that Linux can set: content-modification and access times
// (nanoseconds), owner and group (with catinfo::kSetOwnership), mode, Finder and extended
// Finder information, backup date and the lock flag. The creation and attribute-modification
// dates cannot be set and are silently kept. A locked item is unlocked for the write and
// locked again unless the record says otherwise.
//
// On an open item whose record `current` was just read and whose attribute names (a
// NUL-separated list) are `names`: attributes it does not have are neither read nor removed,
// and an owner that is already right is not written again.
int32_t writeCatalogInfoFd(int fd, uint32_t bitmap, const CatalogInfo& info,
                           const CatalogInfo& current, const std::string& names);
// On the item `name` in a folder, as it is (a link is written itself: owner, times).
int32_t writeCatalogInfoAt(const FolderHandle& folder, const std::string& name, uint32_t bitmap,
                           const CatalogInfo& info);

// Sets or clears the immutable flag of an open file or folder.
int32_t setImmutableFlagFd(int fd, bool immutable);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_CATALOGINFO_H_
