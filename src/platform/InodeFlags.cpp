/*
 * Reads and changes inode flags with the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls. The two
 * setters read the current flags, change only the bits in question and skip the ioctl when nothing
 * would change, so flags outside the mask survive and a call that changes nothing needs no
 * privilege.
 */
#include "platform/InodeFlags.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tdm::inodeflags {

namespace {

constexpr uint32_t kCopyable = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                               FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                               FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL |
                               FS_NOCOW_FL | FS_PROJINHERIT_FL;
constexpr uint32_t kRestricting = FS_IMMUTABLE_FL | FS_APPEND_FL;
// Flags only a privileged process may change.
constexpr uint32_t kPrivileged = FS_IMMUTABLE_FL | FS_APPEND_FL | FS_JOURNAL_DATA_FL;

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
  // A path-only descriptor refuses the ioctl with EBADF; reporting ENOTTY makes it look like a
  // volume without flags, as the header promises.
  if (ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return errno == EBADF ? ENOTTY : errno;
  *flags = static_cast<uint32_t>(value);
  return 0;
}

int setCopyableFd(int fd, uint32_t flags) {
  uint32_t current = 0;
  int err = getFd(fd, &current);
  if (err != 0) return err;
  // Example: current holds an extents flag and NOATIME, flags holds IMMUTABLE; wanted keeps the
  // extents flag (outside kCopyable), drops NOATIME and adds IMMUTABLE.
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
  // Flags already present: no ioctl, so adding the immutable flag again succeeds without
  // privilege.
  if ((current | flags) == current) return 0;
  int value = static_cast<int>(current | flags);
  return ioctl(fd, FS_IOC_SETFLAGS, &value) == 0 ? 0 : errno;
}

}  // namespace tdm::inodeflags
