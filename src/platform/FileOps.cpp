#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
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
  return mkdir(path.c_str(), mode) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t removeItemTree(const std::string& path) {
  return resultCodeFromErrno(removeAt(AT_FDCWD, path.c_str()));
}

int openFileForReadingErrno(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

void syncFileSystems() { sync(); }

}  // namespace tdm
