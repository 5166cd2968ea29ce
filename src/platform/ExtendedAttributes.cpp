#include "platform/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/LongPath.h"

namespace tdm::xattr {

namespace {

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif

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

void noteAtResult(long result) {
  if (result < 0 && errno == ENOSYS) {
    sHaveAtCalls.store(0, std::memory_order_relaxed);
  } else if (sHaveAtCalls.load(std::memory_order_relaxed) < 0) {
    sHaveAtCalls.store(1, std::memory_order_relaxed);
  }
}

// The fallback path "dirPath/name" in a per-thread buffer, so that no allocation is made per
// item. Null when there is no folder path or the result does not fit.
const char* joinedPath(const char* name, const std::string* dirPath) {
  if (name[0] == '/' || dirPath == nullptr) return name[0] == '/' ? name : nullptr;
  thread_local char buffer[8192];
  size_t dirLength = dirPath->size(), nameLength = strlen(name);
  bool needSlash = dirLength == 0 || (*dirPath)[dirLength - 1] != '/';
  if (dirLength + nameLength + 2 > sizeof(buffer)) return nullptr;
  memcpy(buffer, dirPath->data(), dirLength);
  if (needSlash) buffer[dirLength++] = '/';
  memcpy(buffer + dirLength, name, nameLength + 1);
  return buffer;
}

ssize_t result(ssize_t r) {
  return r < 0 ? -errno : r;
}

}  // namespace

ssize_t listAt(int dirfd, const char* name, const std::string* dirPath, char* list, size_t size) {
  if (haveAtCalls()) {
    long r = syscall(SYS_listxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, list, size);
    noteAtResult(r);
    if (r >= 0 || errno != ENOSYS) return result(r);
  }
  const char* path = joinedPath(name, dirPath);
  if (path == nullptr) return -ENAMETOOLONG;
  return result(llistxattr(path, list, size));
}

ssize_t getAt(int dirfd, const char* name, const std::string* dirPath, const char* attribute,
              void* value, size_t size) {
  if (haveAtCalls()) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    long r =
        syscall(SYS_getxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof(args));
    noteAtResult(r);
    if (r >= 0 || errno != ENOSYS) return result(r);
  }
  const char* path = joinedPath(name, dirPath);
  if (path == nullptr) return -ENAMETOOLONG;
  return result(lgetxattr(path, attribute, value, size));
}

ssize_t list(const std::string& path, char* list, size_t size) {
  LongPath usable(path);
  return result(llistxattr(usable.c_str(), list, size));
}

ssize_t get(const std::string& path, const char* attribute, void* value, size_t size) {
  LongPath usable(path);
  return result(lgetxattr(usable.c_str(), attribute, value, size));
}

ssize_t set(const std::string& path, const char* attribute, const void* value, size_t size) {
  LongPath usable(path);
  return result(lsetxattr(usable.c_str(), attribute, value, size, 0));
}

ssize_t remove(const std::string& path, const char* attribute) {
  LongPath usable(path);
  ssize_t r = result(lremovexattr(usable.c_str(), attribute));
  return r == -ENODATA ? 0 : r;
}

ssize_t listFd(int fd, char* list, size_t size) {
  return result(flistxattr(fd, list, size));
}

ssize_t getFd(int fd, const char* attribute, void* value, size_t size) {
  return result(fgetxattr(fd, attribute, value, size));
}

ssize_t setFd(int fd, const char* attribute, const void* value, size_t size) {
  return result(fsetxattr(fd, attribute, value, size, 0));
}

namespace {

// Reads a value of unknown size with a getter of the *getxattr family (0 or errno).
template <typename Getter>
int readWhole(Getter get, std::string* value) {
  for (;;) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<size_t>(size));
    if (size == 0) return 0;
    ssize_t got = get(value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: the value grew meanwhile
  }
}

}  // namespace

int readAll(const std::string& path, std::string* names) {
  LongPath usable(path);
  return readWhole(
      [&](void* data, size_t size) {
        return llistxattr(usable.c_str(), static_cast<char*>(data), size);
      },
      names);
}

int readValue(const std::string& path, const char* attribute, std::string* value) {
  LongPath usable(path);
  return readWhole(
      [&](void* data, size_t size) { return lgetxattr(usable.c_str(), attribute, data, size); },
      value);
}

int readValueFd(int fd, const char* attribute, std::string* value) {
  return readWhole([&](void* data, size_t size) { return fgetxattr(fd, attribute, data, size); },
                   value);
}

int readAllFd(int fd, std::string* names) {
  return readWhole(
      [&](void* data, size_t size) { return flistxattr(fd, static_cast<char*>(data), size); },
      names);
}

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
