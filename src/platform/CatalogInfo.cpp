/*
 * Builds catalog records from statx and extended attributes, and writes them back through
 * ownership, mode, attribute, time and inode-flag calls. Both readers fill the fixed fields with
 * fillFromStatx. When the bitmap asks for Finder, resource or backup parts and the item is a file
 * or folder, readAttributes then reads them through list and get calls bound to a descriptor or to
 * a folder and name. Writing goes through writeRecord, a template over FdTarget and NameTarget
 * that unlocks an immutable item, applies each requested part in turn and relocks it.
 * writeCatalogInfoAt reads the current record itself; writeCatalogInfoFd takes it from the caller.
 */
#include "platform/CatalogInfo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ExtendedAttributes.h"
#include "platform/ProcessIdentity.h"
#include "platform/ResultCodes.h"
#include "platform/VolumeInfo.h"

namespace tdm {

namespace {

// STATX_MNT_ID and STATX_BTIME may not be supplied by every kernel or file system, so
// fillFromStatx checks stx_mask before using them.
constexpr uint32_t kStatxMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE |
                                STATX_BLOCKS | STATX_BTIME | STATX_MNT_ID;

// Backup date of an item that has none: the catalog date 0.
constexpr FileTime kNoBackupDate{-CatalogDate::kUnixOffset, 0};

FileTime fromStatx(const struct statx_timestamp& t) {
  return FileTime{t.tv_sec, t.tv_nsec};
}

void fillFromStatx(const struct statx& st, uint32_t euid, CatalogInfo* out) {
  out->mode = static_cast<uint16_t>(st.stx_mode);
  bool directory = S_ISDIR(st.stx_mode);
  out->nodeFlags = 0;
  if (directory) out->nodeFlags |= nodeflags::kIsDirectory;
  // Folders normally have several links (their entry, "." and each subfolder's ".."), so only
  // non-folders are marked as hard links.
  if (!directory && st.stx_nlink > 1) out->nodeFlags |= nodeflags::kHardLink;
  if (st.stx_attributes & STATX_ATTR_IMMUTABLE) out->nodeFlags |= nodeflags::kLocked;
  out->nodeID = st.stx_ino;
  out->linkCount = st.stx_nlink;
  out->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  out->specialDevice = makedev(st.stx_rdev_major, st.stx_rdev_minor);
  out->volume = volumeReferenceForDevice(out->device);
  out->mountID = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
  // mountRootKnown tells whether the kernel reports the mount-root attribute at all, so a false
  // mountRoot can be told apart from an unknown one.
  out->mountRootKnown = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  out->mountRoot = (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  out->contentModDate = fromStatx(st.stx_mtime);
  out->attributeModDate = fromStatx(st.stx_ctime);
  out->accessDate = fromStatx(st.stx_atime);
  // Without a birth time the content date stands in, so that creation never follows it.
  out->createDate = (st.stx_mask & STATX_BTIME) ? fromStatx(st.stx_btime) : out->contentModDate;
  out->backupDate = kNoBackupDate;
  out->userID = st.stx_uid;
  out->groupID = st.stx_gid;
  out->userAccess = accessForUser(euid, st.stx_uid, st.stx_gid, st.stx_mode);
  if (directory) {
    // Folders report no data size, whatever space their entries take.
    out->dataLogicalSize = out->dataPhysicalSize = 0;
  } else {
    out->dataLogicalSize = st.stx_size;
    // stx_blocks counts 512-byte units whatever the file system's block size.
    out->dataPhysicalSize = st.stx_blocks * 512;
  }
  out->rsrcLogicalSize = out->rsrcPhysicalSize = 0;
  memset(out->finderInfo, 0, sizeof(out->finderInfo));
  memset(out->extFinderInfo, 0, sizeof(out->extFinderInfo));
  if (S_ISLNK(st.stx_mode)) {
    // Links cannot carry user attributes; they are known by this type and creator.
    static const uint8_t linkInfo[8] = {'s', 'l', 'n', 'k', 'r', 'h', 'a', 'p'};
    memcpy(out->finderInfo, linkInfo, sizeof(linkInfo));
  }
  out->textEncodingHint = 0;
}

uint64_t decodeBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++)
    v = (v << 8) | p[i];
  return v;
}

// Reads the Finder information, the resource-fork size and the backup date through the
// attribute calls of one item (by folder and name, or by descriptor). Attributes that cannot be
// read count as absent: an item without them reads as zeros.
template <typename List, typename Get>
void readAttributes(List list, Get get, uint32_t bitmap, CatalogInfo* out) {
  // A list longer than 4096 bytes gives -ERANGE; every attribute then counts as present and is
  // simply tried with get.
  char names[4096];
  ssize_t n = list(names, sizeof(names));
  bool tooMany = n == -ERANGE;
  // An empty list (0) or any listing error other than ERANGE means no attribute is read.
  if (n <= 0 && !tooMany) return;
  auto has = [&](const char* attribute) {
    return tooMany || xattr::listContains(names, static_cast<size_t>(n), attribute);
  };
  if ((bitmap & (catinfo::kFinderInfo | catinfo::kFinderXInfo)) && has(kFinderInfoXattr)) {
    uint8_t info[32] = {};
    // The first 16 bytes are the Finder information and the next 16 the extended part; a failed or
    // empty get leaves both as the zeros fillFromStatx wrote.
    if (get(kFinderInfoXattr, info, sizeof(info)) > 0) {
      memcpy(out->finderInfo, info, 16);
      memcpy(out->extFinderInfo, info + 16, 16);
    }
  }
  if ((bitmap & catinfo::kRsrcSizes) && has(kResourceForkXattr)) {
    // A null buffer asks only for the value's size, which stands for both resource sizes.
    ssize_t size = get(kResourceForkXattr, nullptr, 0);
    if (size > 0) out->rsrcLogicalSize = out->rsrcPhysicalSize = static_cast<uint64_t>(size);
  }
  if ((bitmap & catinfo::kBackupDate) && has(kBackupDateXattr)) {
    uint8_t date[8];
    // Only a value of exactly 8 bytes is taken as a date; anything else keeps kNoBackupDate.
    if (get(kBackupDateXattr, date, sizeof(date)) == 8) {
      out->backupDate = FileTime{static_cast<int64_t>(decodeBigEndian64(date)), 0};
    }
  }
}

constexpr uint32_t kAttributeParts =
    catinfo::kFinderInfo | catinfo::kFinderXInfo | catinfo::kRsrcSizes | catinfo::kBackupDate;

// Only files and folders can carry user attributes.
bool mayCarryAttributes(uint32_t bitmap, uint32_t mode) {
  // A bitmap without any attribute part skips the listing entirely.
  return (bitmap & kAttributeParts) && (S_ISREG(mode) || S_ISDIR(mode));
}

}  // namespace

int32_t readCatalogInfoAt(const FolderHandle& folder, const char* name, uint32_t bitmap,
                          CatalogInfo* out, uint32_t euid) {
  if (!FolderHandle::isSingleName(name)) return kResultParamErr;
  struct statx st;
  // AT_SYMLINK_NOFOLLOW reads a link itself, and AT_NO_AUTOMOUNT stops the read from triggering an
  // automount.
  if (statx(folder.fd(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &st) != 0) {
    return resultCodeFromErrno(errno);
  }
  fillFromStatx(st, euid, out);
  if (mayCarryAttributes(bitmap, st.stx_mode)) {
    readAttributes([&](char* list, size_t size) { return xattr::listAt(folder, name, list, size); },
                   [&](const char* attribute, void* value, size_t size) {
                     return xattr::getAt(folder, name, attribute, value, size);
                   },
                   bitmap, out);
  }
  return kResultNoErr;
}

int32_t readCatalogInfoFd(int fd, uint32_t bitmap, CatalogInfo* out, uint32_t euid) {
  struct statx st;
  // AT_EMPTY_PATH with "" stats the descriptor itself, which works for O_PATH descriptors too.
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0) {
    return resultCodeFromErrno(errno);
  }
  fillFromStatx(st, euid, out);
  if (mayCarryAttributes(bitmap, st.stx_mode)) {
    readAttributes([&](char* list, size_t size) { return xattr::listFd(fd, list, size); },
                   [&](const char* attribute, void* value, size_t size) {
                     return xattr::getFd(fd, attribute, value, size);
                   },
                   bitmap, out);
  }
  return kResultNoErr;
}

int32_t setImmutableFlagFd(int fd, bool immutable) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return resultCodeFromErrno(errno);
  // Only FS_IMMUTABLE_FL changes; the other inode flags are written back as they were read.
  int wanted = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  // A flag that already has the wanted value needs no FS_IOC_SETFLAGS call.
  if (wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0) return kResultNoErr;
  return resultCodeFromErrno(errno);
}

namespace {

// Where a record is written: an open item (possibly path-only: O_PATH descriptors refuse the
// f* calls with EBADF, and their entry under /proc names the same item), or an item named in a
// folder, written as it is (a link itself).
class FdTarget {
 public:
  explicit FdTarget(int fd) : fd_(fd) {}
  int chown(uint32_t uid, uint32_t gid) {
    if (fchown(fd_, uid, gid) == 0) return 0;
    if (errno != EBADF) return errno;
    // An O_PATH descriptor refuses fchown with EBADF; fchownat with AT_EMPTY_PATH acts on it
    // instead.
    return fchownat(fd_, "", uid, gid, AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
  int chmod(uint32_t mode) {
    if (fchmod(fd_, mode) == 0) return 0;
    if (errno != EBADF) return errno;
    // fchmod also refuses an O_PATH descriptor, so the mode is set through its /proc entry.
    return ::chmod(procPath().c_str(), mode) == 0 ? 0 : errno;
  }
  ssize_t get(const char* name, void* value, size_t size) {
    return xattr::getFd(fd_, name, value, size);
  }
  ssize_t set(const char* name, const void* value, size_t size) {
    return xattr::setFd(fd_, name, value, size);
  }
  ssize_t remove(const char* name) { return xattr::removeFd(fd_, name); }
  int setTimes(const struct timespec times[2]) {
    if (futimens(fd_, times) == 0) return 0;
    if (errno != EBADF) return errno;
    // Flags 0 follows the /proc entry to the item it names.
    return utimensat(AT_FDCWD, procPath().c_str(), times, 0) == 0 ? 0 : errno;
  }
  // Inode flags need a descriptor opened for reading; a path-only one cannot carry them.
  int32_t setLocked(bool locked) { return setImmutableFlagFd(fd_, locked); }

 private:
  std::string procPath() const { return "/proc/self/fd/" + std::to_string(fd_); }
  int fd_;
};

class NameTarget {
 public:
  NameTarget(const FolderHandle& folder, const std::string& name) : folder_(folder), name_(name) {}
  int chown(uint32_t uid, uint32_t gid) {
    return fchownat(folder_.fd(), name_.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  int chmod(uint32_t mode) {
    return fchmodat(folder_.fd(), name_.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  ssize_t get(const char* name, void* value, size_t size) {
    return xattr::getAt(folder_, name_.c_str(), name, value, size);
  }
  ssize_t set(const char* name, const void* value, size_t size) {
    return xattr::setAt(folder_, name_.c_str(), name, value, size);
  }
  ssize_t remove(const char* name) { return xattr::removeAt(folder_, name_.c_str(), name); }
  int setTimes(const struct timespec times[2]) {
    return utimensat(folder_.fd(), name_.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  int32_t setLocked(bool locked) {
    // The named item is opened so that the inode-flags ioctl has a descriptor to act on.
    FileDescriptor item;
    int32_t status = folder_.openItem(name_, nullptr, &item);
    return status == kResultNoErr ? setImmutableFlagFd(item.get(), locked) : status;
  }

 private:
  const FolderHandle& folder_;
  // Both members are references: a NameTarget must not outlive the folder and the name it was
  // built from.
  const std::string& name_;
};

// Writes the record to the target, whose record now is `current`. names, when given, lists the
// attributes the item has now: absent ones are neither read nor removed.
template <typename Target>
int32_t writeRecord(Target& target, uint32_t bitmap, const CatalogInfo& info,
                    const CatalogInfo& current, const std::string* names) {
  // Every decision rests on current: a link gets no chmod and no lock change, and only files and
  // folders get attributes.
  bool link = current.isSymbolicLink();
  bool attributesAllowed = current.isRegularFile() || current.isDirectory();
  bool wasLocked = current.isLocked();
  // An immutable item refuses every change, so it is unlocked first and relocked at the end, even
  // after a failure.
  if (wasLocked && !link) {
    int32_t status = target.setLocked(false);
    if (status != kResultNoErr) return status;
  }
  auto has = [&](const char* name) {
    return names == nullptr || xattr::listContains(names->data(), names->size(), name);
  };
  auto fail = [&](int err) { return resultCodeFromErrno(err); };
  int32_t result = kResultNoErr;
  // do/while(false) lets each part break out at its first failure and still reach the relock
  // below.
  do {
    if (bitmap & catinfo::kPermissions) {
      // Ownership first: changing the owner clears the set-id bits that the mode may carry. An
      // owner that is already right is left alone (a change would clear file capabilities).
      if ((bitmap & catinfo::kSetOwnership) &&
          (info.userID != current.userID || info.groupID != current.groupID)) {
        if (int err = target.chown(info.userID, info.groupID)) {
          result = fail(err);
          break;
        }
      }
      if (!link) {
        // Only the permission and set-id bits are passed; the type bits of mode are dropped.
        if (int err = target.chmod(info.mode & 07777)) {
          result = fail(err);
          break;
        }
      }
    }
    constexpr uint32_t kBothFinderParts = catinfo::kFinderInfo | catinfo::kFinderXInfo;
    if ((bitmap & kBothFinderParts) && attributesAllowed) {
      uint8_t value[32] = {};
      // Half of it is written: the other half stays as it is.
      if ((bitmap & kBothFinderParts) != kBothFinderParts && has(kFinderInfoXattr)) {
        target.get(kFinderInfoXattr, value, sizeof(value));
      }
      if (bitmap & catinfo::kFinderInfo) memcpy(value, info.finderInfo, 16);
      if (bitmap & catinfo::kFinderXInfo) memcpy(value + 16, info.extFinderInfo, 16);
      static const uint8_t zeros[32] = {};
      ssize_t r = 0;
      // An all-zero value is stored as no attribute, just as the reader turns an absent one into
      // zeros.
      if (memcmp(value, zeros, sizeof(value)) != 0) {
        r = target.set(kFinderInfoXattr, value, sizeof(value));
      } else if (has(kFinderInfoXattr)) {
        r = target.remove(kFinderInfoXattr);
      }
      if (r < 0) {
        result = fail(static_cast<int>(-r));
        break;
      }
    }
    if ((bitmap & catinfo::kBackupDate) && attributesAllowed) {
      ssize_t r = 0;
      // The catalog date 0 (kNoBackupDate) means no backup date and removes the attribute.
      if (info.backupDate == FileTime{-CatalogDate::kUnixOffset, 0}) {
        if (has(kBackupDateXattr)) r = target.remove(kBackupDateXattr);
      } else {
        uint8_t value[8];
        // Stored as 8-byte big-endian Unix seconds, the form readAttributes decodes.
        uint64_t seconds = static_cast<uint64_t>(info.backupDate.seconds);
        for (int i = 0; i < 8; i++)
          value[i] = static_cast<uint8_t>(seconds >> (56 - 8 * i));
        r = target.set(kBackupDateXattr, value, sizeof(value));
      }
      if (r < 0) {
        result = fail(static_cast<int>(-r));
        break;
      }
    }
    if (bitmap & (catinfo::kContentMod | catinfo::kAccessDate)) {
      struct timespec times[2];
      // UTIME_OMIT leaves a time unchanged, so setting only one of the two keeps the other.
      times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
      if (bitmap & catinfo::kAccessDate) {
        times[0] = {static_cast<time_t>(info.accessDate.seconds),
                    static_cast<long>(info.accessDate.nanoseconds)};
      }
      if (bitmap & catinfo::kContentMod) {
        times[1] = {static_cast<time_t>(info.contentModDate.seconds),
                    static_cast<long>(info.contentModDate.nanoseconds)};
      }
      if (int err = target.setTimes(times)) {
        result = fail(err);
        break;
      }
    }
  } while (false);
  // Without kNodeFlags the lock state from before the write is restored; with it, the record's
  // lock decides.
  bool lock = (bitmap & catinfo::kNodeFlags) ? info.isLocked() : wasLocked;
  if (!link && (lock || wasLocked)) {
    int32_t lockStatus = target.setLocked(lock);
    // A relock failure is reported only when nothing failed earlier, so the first error is the one
    // returned.
    if (result == kResultNoErr) result = lockStatus;
  }
  return result;
}

}  // namespace

int32_t writeCatalogInfoFd(int fd, uint32_t bitmap, const CatalogInfo& info,
                           const CatalogInfo& current, const std::string& names) {
  FdTarget target(fd);
  return writeRecord(target, bitmap, info, current, &names);
}

int32_t writeCatalogInfoAt(const FolderHandle& folder, const std::string& name, uint32_t bitmap,
                           const CatalogInfo& info) {
  if (!FolderHandle::isSingleName(name)) return kResultParamErr;
  CatalogInfo current;
  // Bitmap 0 reads only the statx fields, which is enough for writeRecord's type, owner and lock
  // checks.
  int32_t status = readCatalogInfoAt(folder, name.c_str(), 0, &current, effectiveUserID());
  if (status != kResultNoErr) return status;
  NameTarget target(folder, name);
  // With null names every attribute counts as present, so its read or removal is always tried.
  return writeRecord(target, bitmap, info, current, nullptr);
}

}  // namespace tdm
