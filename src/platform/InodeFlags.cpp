#include "platform/InodeFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LongPath.h"

namespace tdm::inodeflags {

namespace {

constexpr uint32_t kCopyable = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                               FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                               FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL |
                               FS_NOCOW_FL | FS_PROJINHERIT_FL;
constexpr uint32_t kRestricting = FS_IMMUTABLE_FL | FS_APPEND_FL;
// Flags only a privileged process may change.
constexpr uint32_t kPrivileged = FS_IMMUTABLE_FL | FS_APPEND_FL | FS_JOURNAL_DATA_FL;

// Opens a file or folder to ask for its flags; -1 with errno, or -2 for another kind of item.
int openItem(const std::string& path) {
  LongPath usable(path);
  struct stat st;
  if (lstat(usable.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return -2;
  return open(usable.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

uint32_t copyableMask() {
  return kCopyable;
}
uint32_t immutableFlag() {
  return FS_IMMUTABLE_FL;
}
uint32_t restrictingMask() {
  return kRestricting;
}

int getFd(int fd, uint32_t* flags) {
  int value = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return errno;
  *flags = static_cast<uint32_t>(value);
  return 0;
}

int get(const std::string& path, uint32_t* flags) {
  *flags = 0;
  int fd = openItem(path);
  if (fd == -2) return 0;
  if (fd < 0) return errno;
  int err = getFd(fd, flags);
  close(fd);
  return err;
}

int setCopyableFd(int fd, uint32_t flags) {
  uint32_t current = 0;
  int err = getFd(fd, &current);
  if (err != 0) return err;
  uint32_t wanted = (current & ~kCopyable) | (flags & kCopyable);
  if (wanted == current) return 0;
  int value = static_cast<int>(wanted);
  if (ioctl(fd, FS_IOC_SETFLAGS, &value) == 0) return 0;
  err = errno;
  if (err != EPERM) return err;
  // Not allowed to change the privileged ones: set the rest.
  value = static_cast<int>((wanted & ~kPrivileged) | (current & kPrivileged));
  if (static_cast<uint32_t>(value) != current) ioctl(fd, FS_IOC_SETFLAGS, &value);
  return EPERM;
}

int addFd(int fd, uint32_t flags) {
  uint32_t current = 0;
  int err = getFd(fd, &current);
  if (err != 0) return err;
  if ((current | flags) == current) return 0;
  int value = static_cast<int>(current | flags);
  return ioctl(fd, FS_IOC_SETFLAGS, &value) == 0 ? 0 : errno;
}

int setCopyable(const std::string& path, uint32_t flags) {
  int fd = openItem(path);
  if (fd == -2) return 0;
  if (fd < 0) return errno;
  int err = setCopyableFd(fd, flags);
  close(fd);
  return err;
}

}  // namespace tdm::inodeflags
