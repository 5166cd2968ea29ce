/*
 * Wraps openat-style calls so that each step resolves one name inside an already opened folder
 * with O_NOFOLLOW, and reports failures through an optional error string built from errno.
 * Returned descriptors are the caller's to close. grantReadToUser() writes a POSIX access control
 * list in the kernel's binary form, built by appendEntry().
 */
#include "support/DescriptorFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/FileUtil.h"

namespace tdm::dirfiles {

namespace {

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// The kernel's form of an access control list ("system.posix_acl_access"): a version, then
// entries of tag, permissions and id, little-endian, sorted by tag and id.
void appendEntry(std::string* acl, uint16_t tag, uint16_t permissions, uint32_t id) {
  auto put = [acl](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
      acl->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(tag, 2);
  put(permissions, 2);
  put(id, 4);
}

constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kUndefinedId = 0xFFFFFFFF;

}  // namespace

int openFolder(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) setError(error, describeErrno("open", path, errno));
  return fd;
}

int openFolderAt(int dirfd, const std::string& name, std::string* error) {
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) setError(error, describeErrno("openat", name, errno));
  return fd;
}

int openOrMakeFolderAt(int dirfd, const std::string& name, mode_t mode, std::string* error) {
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST means another process made the folder between the failed open and mkdirat. It is then
    // opened like any existing folder, again with O_NOFOLLOW.
    if (mkdirat(dirfd, name.c_str(), mode) != 0 && errno != EEXIST) {
      setError(error, describeErrno("mkdirat", name, errno));
      return -1;
    }
    fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) setError(error, describeErrno("openat", name, errno));
  return fd;
}

bool writeFileAtomicallyAt(int dirfd, const std::string& name, std::string_view bytes,
                           mode_t mode, std::string* error) {
  std::string temporary = "." + name + ".tdm-tmp-" + randomSuffix();
  // O_EXCL with O_NOFOLLOW fails on any existing entry at the temporary name, a link included,
  // instead of writing through it.
  int fd = openat(dirfd, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    setError(error, describeErrno("openat", temporary, errno));
    return false;
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setError(error, describeErrno("write", temporary, errno));
      ok = false;
    } else {
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // The data reaches the disk before the rename, so after a crash the name holds either the old
  // bytes or the complete new ones.
  if (ok && fsync(fd) != 0) {
    setError(error, describeErrno("fsync", temporary, errno));
    ok = false;
  }
  close(fd);
  if (ok && renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) {
    setError(error, describeErrno("rename", name, errno));
    ok = false;
  }
  if (!ok) {
    unlinkat(dirfd, temporary.c_str(), 0);
    return false;
  }
  // Flushes the folder so the rename itself persists. A failure here is not reported, because the
  // file is already in place.
  fsync(dirfd);
  return true;
}

bool readFileAt(int dirfd, const std::string& name, std::string* contents, uint64_t maxSize,
                std::string* error) {
  // O_NONBLOCK keeps opening a FIFO from blocking, and fstat then refuses anything that is not a
  // regular file.
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setError(error, describeErrno("openat", name, errno));
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    setError(error, name + ": not a file");
  } else if (static_cast<uint64_t>(st.st_size) > maxSize) {
    setError(error, name + ": too large");
    ok = false;
  }
  contents->clear();
  char buffer[65536];
  while (ok) {
    // The size is checked again while reading because the file may grow after fstat.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setError(error, describeErrno("read", name, errno));
      ok = false;
    } else if (n == 0) {
      break;
    } else if (contents->size() + static_cast<size_t>(n) > maxSize) {
      setError(error, name + ": too large");
      ok = false;
    } else {
      contents->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return ok;
}

bool removeTreeAt(int dirfd, const std::string& name, std::string* error) {
  if (unlinkat(dirfd, name.c_str(), 0) == 0) return true;
  // Linux reports EISDIR when unlinking a folder, and POSIX allows EPERM; either one leads to
  // emptying the folder. A missing entry counts as removed.
  if (errno != EISDIR && errno != EPERM) {
    if (errno == ENOENT) return true;
    setError(error, describeErrno("unlinkat", name, errno));
    return false;
  }
  int folder = openFolderAt(dirfd, name, error);
  if (folder < 0) return false;
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    setError(error, describeErrno("fdopendir", name, errno));
    close(folder);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = readdir(dir)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // Children are removed relative to the folder's own descriptor. A failing child does not stop
    // the rest, but it leaves ok false so the folder is kept.
    if (!removeTreeAt(::dirfd(dir), child, error)) ok = false;
  }
  closedir(dir);
  if (ok && unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    setError(error, describeErrno("rmdir", name, errno));
    ok = false;
  }
  return ok;
}

bool grantReadToUser(int fd, uid_t user, bool folder, std::string* error) {
  // Folders get rwx for the owner and r-x for the user, since listing and entering a folder need
  // the execute bit; files get rw- and r--.
  uint16_t owner = folder ? 7 : 6;
  uint16_t reader = folder ? 5 : 4;
  std::string acl;
  for (int shift = 0; shift < 32; shift += 8)
    acl.push_back(static_cast<char>((kAclVersion >> shift) & 0xFF));
  appendEntry(&acl, kUserObj, owner, kUndefinedId);
  appendEntry(&acl, kUser, reader, static_cast<uint32_t>(user));
  appendEntry(&acl, kGroupObj, 0, kUndefinedId);
  // The mask equals the reader's permissions, so the named user gets exactly those, while group
  // and other get nothing. The list is 4 bytes of version plus five 8-byte entries, 44 bytes in
  // all.
  appendEntry(&acl, kMask, reader, kUndefinedId);
  appendEntry(&acl, kOther, 0, kUndefinedId);
  if (fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    setError(error, describeErrno("fsetxattr", "system.posix_acl_access", errno));
    return false;
  }
  return true;
}

}  // namespace tdm::dirfiles
