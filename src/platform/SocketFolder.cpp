/*
 * Prepares a shared socket folder, then opens it and changes its owner and mode through that
 * descriptor, so each check and change applies to the folder that was opened.
 */
#include "platform/SocketFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/FileUtil.h"

namespace tdm {

namespace {

// Sticky bit plus read, write and search for everyone, as on /tmp.
constexpr mode_t kSharedSocketFolderMode = 01777;

// "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int openSocketFolder(const std::string& path, std::string* error) {
  if (!makeDirectories(parentOf(path), 0755, error)) return -1;
  // An existing folder is accepted; its owner and mode are checked once it is open.
  if (mkdir(path.c_str(), kSharedSocketFolderMode) != 0 && errno != EEXIST) {
    *error = describeErrno("mkdir", path, errno);
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = describeErrno("open", path, errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = describeErrno("fstat", path, errno);
    close(fd);
    return -1;
  }
  // A folder another user made first must not let that user remove root's sockets.
  if (geteuid() == 0 && st.st_uid != 0 && fchown(fd, 0, 0) == 0) st.st_uid = 0;
  // Only the owner may change the mode; after a successful fchown above, root counts as the owner.
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != kSharedSocketFolderMode) {
    fchmod(fd, kSharedSocketFolderMode);
  }
  return fd;
}

}  // namespace tdm
