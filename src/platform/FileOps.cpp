#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/LongPath.h"
#include "platform/ResultCodes.h"

namespace tdm {

namespace {

// Removes name inside the folder dirfd; depth-first for folders.
int removeAt(int dirfd, const char* name) {
  if (unlinkat(dirfd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR ? EPERM : errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    close(fd);
    return err;
  }
  int err = 0;
  while (struct dirent* entry = readdir(dir)) {
    const char* child = entry->d_name;
    if (strcmp(child, ".") == 0 || strcmp(child, "..") == 0) continue;
    err = removeAt(fd, child);
    if (err != 0) break;
  }
  closedir(dir);
  if (err != 0) return err;
  return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int32_t readLinkTarget(const std::string& path, std::string* target) {
  LongPath usable(path);
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink(usable.c_str(), buffer, sizeof(buffer));
  if (n < 0) return resultCodeFromErrno(errno);
  if (static_cast<size_t>(n) >= sizeof(buffer)) return resultCodeFromErrno(ENAMETOOLONG);
  target->assign(buffer, static_cast<size_t>(n));
  return kResultNoErr;
}

int32_t resolveLinks(const std::string& path, std::string* resolved) {
  char* result = realpath(path.c_str(), nullptr);
  if (result == nullptr) return resultCodeFromErrno(errno);
  resolved->assign(result);
  free(result);
  return kResultNoErr;
}

int32_t makeFolder(const std::string& path, uint32_t mode) {
  LongPath usable(path);
  return mkdir(usable.c_str(), mode) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t removeItemTree(const std::string& path) {
  LongPath usable(path);
  return resultCodeFromErrno(removeAt(AT_FDCWD, usable.c_str()));
}

int32_t createExclusiveFile(const std::string& path, uint32_t mode, int* fd) {
  LongPath usable(path);
  *fd = open(usable.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  return *fd >= 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

namespace {
std::atomic<bool> sUnnamedFilesUnavailable{false};
}

void TEST_setUnnamedFilesUnavailable(bool unavailable) {
  sUnnamedFilesUnavailable = unavailable;
}

int32_t createUnnamedFile(const std::string& folder, uint32_t mode, int* fd) {
  *fd = -1;
  if (sUnnamedFilesUnavailable) return kResultUnimplemented;
  LongPath usable(folder);
  *fd = open(usable.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (*fd >= 0) return kResultNoErr;
  // Kernels and volumes without unnamed files answer in several ways.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return kResultUnimplemented;
  return resultCodeFromErrno(errno);
}

int32_t nameUnnamedFile(int fd, const std::string& path) {
  LongPath usable(path);
  if (linkat(fd, "", AT_FDCWD, usable.c_str(), AT_EMPTY_PATH) == 0) return kResultNoErr;
  if (errno != ENOENT && errno != EPERM) return resultCodeFromErrno(errno);
  // Without the privilege for an empty path: the descriptor's entry under /proc.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, usable.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return kResultNoErr;
  }
  return resultCodeFromErrno(errno);
}

int32_t openRegularFile(const std::string& path, bool forWriting, int* fd, OpenFileShape* shape) {
  LongPath usable(path);
  // Non-blocking, so that a pipe put in the file's place cannot hold the open.
  int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  *fd = open(usable.c_str(), flags);
  if (*fd < 0) return errno == ELOOP ? kResultParamErr : resultCodeFromErrno(errno);
  struct stat st;
  if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(*fd);
    *fd = -1;
    return kResultParamErr;
  }
  if (shape != nullptr) {
    shape->size = static_cast<uint64_t>(st.st_size);
    shape->allocatedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
  }
  // O_NONBLOCK means nothing to a regular file: it stays.
  return kResultNoErr;
}

int32_t openFileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return resultCodeFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return kResultNoErr;
}

int32_t setOpenFileSize(int fd, uint64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t seekOpenFile(int fd, uint64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 ? kResultNoErr
                                                              : resultCodeFromErrno(errno);
}

int32_t renameItem(const std::string& from, const std::string& to, bool noReplace) {
  LongPath source(from), destination(to);
  if (!noReplace) {
    return rename(source.c_str(), destination.c_str()) == 0 ? kResultNoErr
                                                            : resultCodeFromErrno(errno);
  }
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return kResultNoErr;
  }
  if (errno != EINVAL && errno != ENOSYS) return resultCodeFromErrno(errno);
  // A file system without the no-replace rename: look first (a narrow race, as there).
  struct stat st;
  if (lstat(destination.c_str(), &st) == 0) return kResultDuplicateName;
  return rename(source.c_str(), destination.c_str()) == 0 ? kResultNoErr
                                                          : resultCodeFromErrno(errno);
}

int32_t makeHardLink(const std::string& existing, const std::string& path) {
  LongPath source(existing), destination(path);
  return link(source.c_str(), destination.c_str()) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t makeSymbolicLink(const std::string& target, const std::string& path) {
  LongPath destination(path);
  return symlink(target.c_str(), destination.c_str()) == 0 ? kResultNoErr
                                                           : resultCodeFromErrno(errno);
}

int32_t removeItem(const std::string& path, bool isFolder) {
  LongPath usable(path);
  int r = isFolder ? rmdir(usable.c_str()) : unlink(usable.c_str());
  return r == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int openFileForReadingErrno(const std::string& path) {
  LongPath usable(path);
  struct stat st;
  if (lstat(usable.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  int fd = open(usable.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

void syncFileSystems() {
  sync();
}

int32_t syncFileSystemOf(int fd) {
  return syncfs(fd) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t syncFileSystemContaining(const std::string& path) {
  // O_PATH descriptors cannot be synced; a folder or a regular file opened for reading can.
  auto openItem = [](const std::string& item) {
    LongPath usable(item);
    int fd = open(usable.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    int regular = -1;
    openRegularFile(item, false, &regular);
    return regular;
  };
  int fd = openItem(path);
  if (fd < 0) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    LongPath usable(folder);
    fd = open(usable.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    sync();
    return kResultNoErr;
  }
  int32_t result = syncFileSystemOf(fd);
  close(fd);
  return result;
}

}  // namespace tdm
