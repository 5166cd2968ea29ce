// Extended attributes of items, never following a final symbolic link. The "At" forms read
// relative to a folder descriptor (the kernel's *xattrat calls) and fall back to the folder's
// path joined with the name on kernels without them.
//
// All functions return the size read (or 0) on success and -errno on failure.
#ifndef TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_
#define TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_

#include <sys/types.h>

#include <string>

namespace tdm::xattr {

ssize_t listAt(int dirfd, const char* name, const std::string* dirPath, char* list, size_t size);
ssize_t getAt(int dirfd, const char* name, const std::string* dirPath, const char* attribute,
              void* value, size_t size);

ssize_t list(const std::string& path, char* list, size_t size);
ssize_t get(const std::string& path, const char* attribute, void* value, size_t size);
ssize_t set(const std::string& path, const char* attribute, const void* value, size_t size);
// Removing an absent attribute succeeds.
ssize_t remove(const std::string& path, const char* attribute);

// True when the NUL-separated list holds the attribute name.
bool listContains(const char* list, size_t size, const char* attribute);

}  // namespace tdm::xattr

#endif  // TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_
