// Whole-file reads and atomic writes.
#ifndef TIDEMARK_SUPPORT_FILEUTIL_H_
#define TIDEMARK_SUPPORT_FILEUTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tdm {

// Reads a whole file. Fails (with a reason naming the path) when it is larger than maxSize.
bool readFile(const std::string& path, std::string* contents, std::string* error = nullptr,
              uint64_t maxSize = 256u << 20);

// Writes bytes to a temporary sibling, syncs it, renames it over path and syncs the folder, so
// that readers see either the old or the new contents, never a part, and that a write reported
// done survives a power loss. The temporary is removed on failure; a failure to sync the folder
// (an I/O error) is reported although the new contents are in place.
bool writeFileAtomically(const std::string& path, std::string_view bytes, int mode = 0644,
                         std::string* error = nullptr);

// Creates a folder and its missing parents with the given mode (existing folders are kept).
bool makeDirectories(const std::string& path, int mode = 0755, std::string* error = nullptr);

// A random suffix for temporary names.
std::string randomSuffix(size_t length = 12);

// "operation(path): strerror(errnum)".
std::string describeErrno(std::string_view operation, std::string_view path, int errnum);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_FILEUTIL_H_
