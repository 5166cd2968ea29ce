/*
 * Lists, reads, writes and removes extended attributes of a named item in a folder, or of an open
 * descriptor. Named calls try the kernel's *xattrat calls first; the first ENOSYS sets a
 * process-wide flag, and after that every call uses the l*xattr calls on a /proc/self/fd path
 * instead. Each function returns a size or -errno. The readWhole helpers build on them to fetch
 * lists and values of any size.
 */
#include "platform/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/FolderHandle.h"

namespace tdm::xattr {

namespace {

#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif
#ifndef SYS_removexattrat
#define SYS_removexattrat 466
#endif

// Argument block passed by pointer, with its size, to getxattrat and setxattrat: value holds the
// buffer address as an integer and size its length.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// 1: the kernel has the *xattrat calls, 0: it has not, -1: not known yet.
std::atomic<int> sHaveAtCalls{-1};

bool haveAtCalls() {
  return sHaveAtCalls.load(std::memory_order_relaxed) != 0;
}

// True when the call is to be made the older way.
bool atCallMissing(long result) {
  // ENOSYS sets the flag to 0 for every later call. Any other result, error or not, shows that the
  // calls exist and sets the flag to 1 if it was still unknown.
  if (result < 0 && errno == ENOSYS) {
    sHaveAtCalls.store(0, std::memory_order_relaxed);
    return true;
  }
  if (sHaveAtCalls.load(std::memory_order_relaxed) < 0) {
    sHaveAtCalls.store(1, std::memory_order_relaxed);
  }
  return false;
}

// "/proc/self/fd/<folder>/<name>" (or "/proc/self/fd/<fd>" without a name) in a per-thread
// buffer, so that no allocation is made per item. Null when it does not fit.
const char* procPath(int fd, const char* name) {
  // thread_local: each thread has its own buffer, so the returned pointer stays valid until that
  // thread calls again.
  thread_local char buffer[512];
  int n = name == nullptr ? snprintf(buffer, sizeof(buffer), "/proc/self/fd/%d", fd)
                          : snprintf(buffer, sizeof(buffer), "/proc/self/fd/%d/%s", fd, name);
  // snprintf returns the length it needed, so a value of 512 or more means the path was cut. Null
  // is returned instead of a truncated path.
  return n > 0 && static_cast<size_t>(n) < sizeof(buffer) ? buffer : nullptr;
}

ssize_t result(ssize_t r) {
  // Must wrap the call's result straight away, before anything else can change errno.
  return r < 0 ? -errno : r;
}

ssize_t absentIsFine(ssize_t r) {
  // Removing an attribute that is not there counts as success: -ENODATA becomes 0.
  return r == -ENODATA ? 0 : r;
}

}  // namespace

ssize_t listAt(const FolderHandle& folder, const char* name, char* list, size_t size) {
  // Names that FolderHandle::isSingleName refuses get -EINVAL before any call is made.
  if (!FolderHandle::isSingleName(name)) return -EINVAL;
  if (haveAtCalls()) {
    // AT_SYMLINK_NOFOLLOW makes a link named here be used itself, as llistxattr does in the
    // fallback.
    long r = syscall(SYS_listxattrat, folder.fd(), name, AT_SYMLINK_NOFOLLOW, list, size);
    if (!atCallMissing(r)) return result(r);
  }
  const char* path = procPath(folder.fd(), name);
  if (path == nullptr) return -ENAMETOOLONG;
  return result(llistxattr(path, list, size));
}

ssize_t getAt(const FolderHandle& folder, const char* name, const char* attribute, void* value,
              size_t size) {
  if (!FolderHandle::isSingleName(name)) return -EINVAL;
  if (haveAtCalls()) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    long r = syscall(SYS_getxattrat, folder.fd(), name, AT_SYMLINK_NOFOLLOW, attribute, &args,
                     sizeof(args));
    if (!atCallMissing(r)) return result(r);
  }
  const char* path = procPath(folder.fd(), name);
  if (path == nullptr) return -ENAMETOOLONG;
  return result(lgetxattr(path, attribute, value, size));
}

ssize_t setAt(const FolderHandle& folder, const char* name, const char* attribute,
              const void* value, size_t size) {
  if (!FolderHandle::isSingleName(name)) return -EINVAL;
  if (haveAtCalls()) {
    // flags 0 sets the value whether or not it already exists, like the final 0 passed to
    // lsetxattr below.
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    long r = syscall(SYS_setxattrat, folder.fd(), name, AT_SYMLINK_NOFOLLOW, attribute, &args,
                     sizeof(args));
    if (!atCallMissing(r)) return result(r);
  }
  const char* path = procPath(folder.fd(), name);
  if (path == nullptr) return -ENAMETOOLONG;
  return result(lsetxattr(path, attribute, value, size, 0));
}

ssize_t removeAt(const FolderHandle& folder, const char* name, const char* attribute) {
  if (!FolderHandle::isSingleName(name)) return -EINVAL;
  if (haveAtCalls()) {
    long r = syscall(SYS_removexattrat, folder.fd(), name, AT_SYMLINK_NOFOLLOW, attribute);
    if (!atCallMissing(r)) return absentIsFine(result(r));
  }
  const char* path = procPath(folder.fd(), name);
  if (path == nullptr) return -ENAMETOOLONG;
  return absentIsFine(result(lremovexattr(path, attribute)));
}

// A path-only descriptor (O_PATH) refuses the f*xattr calls with EBADF; its entry under /proc
// names the same item.

ssize_t listFd(int fd, char* list, size_t size) {
  ssize_t r = flistxattr(fd, list, size);
  if (r < 0 && errno == EBADF) r = listxattr(procPath(fd, nullptr), list, size);
  return result(r);
}

ssize_t getFd(int fd, const char* attribute, void* value, size_t size) {
  ssize_t r = fgetxattr(fd, attribute, value, size);
  if (r < 0 && errno == EBADF) r = getxattr(procPath(fd, nullptr), attribute, value, size);
  return result(r);
}

ssize_t setFd(int fd, const char* attribute, const void* value, size_t size) {
  int r = fsetxattr(fd, attribute, value, size, 0);
  if (r < 0 && errno == EBADF) r = setxattr(procPath(fd, nullptr), attribute, value, size, 0);
  return result(r);
}

ssize_t removeFd(int fd, const char* attribute) {
  int r = fremovexattr(fd, attribute);
  if (r < 0 && errno == EBADF) r = removexattr(procPath(fd, nullptr), attribute);
  return absentIsFine(result(r));
}

namespace {

// Reads a value of unknown size with a getter that returns a size or -errno (0 or errno).
template <typename Getter>
int readWhole(Getter get, std::string* value) {
  // Example: the size query returns 10 and the buffer becomes 10 bytes. If the value grew to 12
  // meanwhile, the second call fails with ERANGE and both calls repeat; if it shrank to 8, the
  // result is cut to 8.
  for (;;) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) return static_cast<int>(-size);
    value->resize(static_cast<size_t>(size));
    // An empty value needs no second call and is returned empty.
    if (size == 0) return 0;
    ssize_t got = get(value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 0;
    }
    if (got != -ERANGE) return static_cast<int>(-got);  // ERANGE: the value grew meanwhile
  }
}

}  // namespace

int readAllAt(const FolderHandle& folder, const char* name, std::string* names) {
  return readWhole(
      [&](void* data, size_t size) { return listAt(folder, name, static_cast<char*>(data), size); },
      names);
}

int readValueAt(const FolderHandle& folder, const char* name, const char* attribute,
                std::string* value) {
  return readWhole(
      [&](void* data, size_t size) { return getAt(folder, name, attribute, data, size); }, value);
}

int readAllFd(int fd, std::string* names) {
  return readWhole(
      [&](void* data, size_t size) { return listFd(fd, static_cast<char*>(data), size); }, names);
}

int readValueFd(int fd, const char* attribute, std::string* value) {
  return readWhole([&](void* data, size_t size) { return getFd(fd, attribute, data, size); },
                   value);
}

// list holds the NUL-separated names from a list call. Example: "a\0bc\0" with size 5 and
// attribute "bc": at i=0 it reads "a" (length 1), then at i=2 it reads "bc" and matches. strnlen
// stops a last name that has no NUL at size.
bool listContains(const char* list, size_t size, const char* attribute) {
  size_t length = strlen(attribute);
  for (size_t i = 0; i < size;) {
    size_t entry = strnlen(list + i, size - i);
    if (entry == length && memcmp(list + i, attribute, length) == 0) return true;
    i += entry + 1;
  }
  return false;
}

}  // namespace tdm::xattr
