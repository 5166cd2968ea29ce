// Extended attributes of the items of a tree, never following a symbolic link. An item is named
// by its open folder and name (the kernel's *xattrat calls; on kernels without them the folder's
// descriptor path under /proc joined with the name), or given as an open descriptor, which may
// be a path-only one (O_PATH).
//
// Unless they say otherwise, functions return the size read (or 0) on success and -errno on
// failure.
#ifndef TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_
#define TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_

#include <sys/types.h>

#include <string>

namespace tdm {
class FolderHandle;
}

namespace tdm::xattr {

// name is one component (FolderHandle::isSingleName), else -EINVAL.
ssize_t listAt(const FolderHandle& folder, const char* name, char* list, size_t size);
ssize_t getAt(const FolderHandle& folder, const char* name, const char* attribute, void* value,
              size_t size);
ssize_t setAt(const FolderHandle& folder, const char* name, const char* attribute,
              const void* value, size_t size);
// Removing an absent attribute succeeds.
ssize_t removeAt(const FolderHandle& folder, const char* name, const char* attribute);

ssize_t listFd(int fd, char* list, size_t size);
ssize_t getFd(int fd, const char* attribute, void* value, size_t size);
ssize_t setFd(int fd, const char* attribute, const void* value, size_t size);
ssize_t removeFd(int fd, const char* attribute);

// The whole name list (NUL-separated) or the whole value, whatever their size. These return 0
// or errno.
int readAllAt(const FolderHandle& folder, const char* name, std::string* names);
int readValueAt(const FolderHandle& folder, const char* name, const char* attribute,
                std::string* value);
int readAllFd(int fd, std::string* names);
int readValueFd(int fd, const char* attribute, std::string* value);

// True when the NUL-separated list holds the attribute name.
bool listContains(const char* list, size_t size, const char* attribute);

}  // namespace tdm::xattr

#endif  // TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_
