/*
 * Thin wrappers over POSIX calls on open descriptors and on a few paths, each turning a failing
 * errno into a result code. removeItemTree splits a path into its folder and last name and removes
 * through FolderHandle. syncFileSystemContaining picks a descriptor to hand to syncfs: the item,
 * else its parent folder, else a full sync.
 */
#include "platform/FileOps.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FolderHandle.h"
#include "platform/ResultCodes.h"

namespace tdm {

// Refuses a relative path, "/", or a last component of "." or ".."; trailing slashes are dropped
// first.
int32_t removeItemTree(const std::string& path) {
  FolderHandle::Ref folder;
  std::string name;
  int32_t status = FolderHandle::openContainer(path, &folder, &name);
  if (status != kResultNoErr) return status;
  return folder->removeTree(name);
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

// Loops because write may take fewer bytes than asked; EINTR retries without advancing, and an
// empty view succeeds at once.
int32_t writeOpenFile(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return resultCodeFromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return kResultNoErr;
}

void syncFileSystems() {
  sync();
}

// Returns 0 when the limit cannot be read, and the old soft limit when setrlimit fails. Example:
// soft 1024, hard 4096, wanted 10000 raises the soft limit to 4096.
uint64_t raiseOpenFileLimit(uint64_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

int32_t syncFileSystemOf(int fd) {
  return syncfs(fd) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t syncFileSystemContaining(const std::string& path) {
  // O_PATH descriptors cannot be synced; a folder or a regular file opened for reading can. A
  // file is opened without blocking and only kept when it is a regular file (never a device or a
  // pipe).
  auto openItem = [](const std::string& item) {
    int fd = open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ENOTDIR means the item exists but is not a folder, so only then is it tried as a file; any
    // other error falls to the parent folder.
    if (fd >= 0 || errno != ENOTDIR) return fd;
    fd = open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
    }
    return fd;
  };
  int fd = openItem(path);
  if (fd < 0) {
    // The folder is the text before the last slash: "a" gives ".", "/a" gives "/", "/x/y" gives
    // "/x".
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
