// Small file operations of the file layer. None of them follows a final symbolic link unless
// it says so. Each returns 0 or a result code (ResultCodes.h).
#ifndef TIDEMARK_PLATFORM_FILEOPS_H_
#define TIDEMARK_PLATFORM_FILEOPS_H_

#include <cstdint>
#include <string>

namespace tdm {

int32_t readLinkTarget(const std::string& path, std::string* target);

// Follows every symbolic link of the path; the result is absolute and free of links.
int32_t resolveLinks(const std::string& path, std::string* resolved);

int32_t makeFolder(const std::string& path, uint32_t mode = 0777);

// Removes the item; a folder with everything inside it. Links are removed, never followed.
int32_t removeItemTree(const std::string& path);

// Opens a regular file for reading and closes it again; the errno of a failed open, 0 when it
// opened or when the item is not a regular file (nothing is opened then). Never blocks.
int openFileForReadingErrno(const std::string& path);

// Flushes every file system's buffers to disk.
void syncFileSystems();

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILEOPS_H_
