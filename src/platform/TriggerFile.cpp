/*
 * Touches a trigger file through a descriptor of its checked folder, so the folder checks and the
 * file's open both concern that same folder.
 */
#include "platform/TriggerFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/FileUtil.h"

namespace tdm {

namespace {

bool fail(std::string* error, const std::string& what, const std::string& path) {
  if (error != nullptr) *error = what + " " + path + ": " + strerror(errno);
  return false;
}

}  // namespace

bool TriggerFile::touch(const std::string& folder, const std::string& name, std::string* error) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    if (error != nullptr) *error = "not a file name: \"" + name + "\"";
    return false;
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 && !makeDirectories(folder, 0755, error)) return false;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return fail(error, "cannot open", folder);
  // Group or other write permission (mode bits 022) would let another user replace the file inside
  // the folder.
  if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    close(dir);
    if (error != nullptr) *error = folder + " is not a folder of this user that only it may change";
    return false;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO planted under this name, and the S_ISREG
  // check then rejects it. There is no O_TRUNC, so only the file's dates change.
  int fd =
      openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  close(dir);
  if (fd < 0) return fail(error, "cannot open", folder + "/" + name);
  bool done = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && futimens(fd, nullptr) == 0;
  int saved = errno;
  close(fd);
  if (!done) {
    errno = saved != 0 ? saved : EINVAL;
    return fail(error, "cannot touch", folder + "/" + name);
  }
  return true;
}

}  // namespace tdm
