// Extended attributes of items, never following a final symbolic link. The "At" forms read
// relative to a folder descriptor (the kernel's *xattrat calls) and fall back to the folder's
// path joined with the name on kernels without them.
//
// Unless they say otherwise, functions return the size read (or 0) on success and -errno on
// failure. Paths may be longer than PATH_MAX.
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

// The same on an open file.
ssize_t listFd(int fd, char* list, size_t size);
ssize_t getFd(int fd, const char* attribute, void* value, size_t size);
ssize_t setFd(int fd, const char* attribute, const void* value, size_t size);

// The whole name list (NUL-separated) or the whole value, whatever their size. These two
// return 0 or errno.
int readAll(const std::string& path, std::string* names);
int readValue(const std::string& path, const char* attribute, std::string* value);
int readAllFd(int fd, std::string* names);
int readValueFd(int fd, const char* attribute, std::string* value);

// True when the NUL-separated list holds the attribute name.
bool listContains(const char* list, size_t size, const char* attribute);

}  // namespace tdm::xattr

#endif  // TIDEMARK_PLATFORM_EXTENDEDATTRIBUTES_H_
