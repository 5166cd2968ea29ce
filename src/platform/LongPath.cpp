/*
 * Turns a path of PATH_MAX bytes or more into a shorter one: it opens the folder part with openat
 * in pieces of at most kPieceLimit bytes, keeps the last folder open, and names the leaf through
 * /proc/self/fd. Any failure leaves the original path in use.
 */
#include "platform/LongPath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string_view>

namespace tdm {

namespace {

// Pieces opened in one step stay well below PATH_MAX.
constexpr size_t kPieceLimit = 3072;

}  // namespace

LongPath::LongPath(const std::string& path) : usable_(path.c_str()) {
  if (path.size() < PATH_MAX) return;
  size_t end = path.size();
  // Trailing slashes are skipped so that the leaf is the last real name. For a path ending in
  // "/a/b//", end stops after "b", so the folder ends in "/a" and the leaf is "b".
  while (end > 1 && path[end - 1] == '/')
    end--;
  size_t slash = path.rfind('/', end - 1);
  // With no slash, or with only the root slash before the leaf, there is no folder to open.
  if (slash == std::string::npos || slash == 0) return;
  std::string_view folder(path.data(), slash);
  std::string_view leaf(path.data() + slash + 1, end - slash - 1);

  int fd = AT_FDCWD;
  size_t position = 0;
  if (folder.front() == '/') {
    fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    position = 1;
  }
  while (position < folder.size()) {
    size_t stop = folder.size();
    // A piece ends at the last slash within kPieceLimit bytes of position, so each openat gets a
    // relative name well below PATH_MAX; a single name longer than that stops the walk.
    if (stop - position > kPieceLimit) {
      stop = folder.rfind('/', position + kPieceLimit);
      if (stop == std::string_view::npos || stop <= position) break;  // one name too long
    }
    std::string piece(folder.substr(position, stop - position));
    int next = openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd != AT_FDCWD) close(fd);
    fd = next;
    if (fd < 0) return;
    position = stop + 1;
  }
  // fd is still AT_FDCWD only when a relative folder broke off before its first piece. Either way,
  // an unfinished walk closes what it opened and keeps the original path.
  if (fd == AT_FDCWD || position < folder.size()) {
    if (fd >= 0 && fd != AT_FDCWD) close(fd);
    return;
  }
  folderFd_ = fd;
  shortened_ = "/proc/self/fd/" + std::to_string(fd) + "/" + std::string(leaf);
  usable_ = shortened_.c_str();
}

LongPath::~LongPath() {
  if (folderFd_ >= 0) close(folderFd_);
}

}  // namespace tdm
