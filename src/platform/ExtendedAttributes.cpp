#include "platform/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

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
  return result(llistxattr(path.c_str(), list, size));
}

ssize_t get(const std::string& path, const char* attribute, void* value, size_t size) {
  return result(lgetxattr(path.c_str(), attribute, value, size));
}

ssize_t set(const std::string& path, const char* attribute, const void* value, size_t size) {
  return result(lsetxattr(path.c_str(), attribute, value, size, 0));
}

ssize_t remove(const std::string& path, const char* attribute) {
  ssize_t r = result(lremovexattr(path.c_str(), attribute));
  return r == -ENODATA ? 0 : r;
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
