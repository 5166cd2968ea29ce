// Small file operations of the file layer on open files, and the few path operations on the
// engine's own files (never on the items of a source or destination tree, which are reached
// only through FolderHandle). Each returns 0 or a result code (ResultCodes.h).
#ifndef TIDEMARK_PLATFORM_FILEOPS_H_
#define TIDEMARK_PLATFORM_FILEOPS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tdm {

// Removes the item at an absolute path; a folder with everything inside it. Links inside are
// removed, never followed.
int32_t removeItemTree(const std::string& path);

// The size of an open file and the bytes the volume has given it, as read when it was opened.
struct OpenFileShape {
  uint64_t size = 0;
  uint64_t allocatedBytes = 0;
};

// On an open file: its size, a new size (longer: a hole at the end), its position.
int32_t openFileSize(int fd, uint64_t* size);
int32_t setOpenFileSize(int fd, uint64_t size);
int32_t seekOpenFile(int fd, uint64_t offset);
// Writes every byte at the open file's position.
int32_t writeOpenFile(int fd, std::string_view bytes);

// Flushes every file system's buffers to disk.
void syncFileSystems();

// Raises the process's limit on open descriptors toward `wanted` (never past the hard limit)
// and returns the limit then in force.
uint64_t raiseOpenFileLimit(uint64_t wanted);
// Flushes the buffers of the one file system that holds the open item (syncfs).
int32_t syncFileSystemOf(int fd);
// Flushes the file system that holds the item at path, or the folder that holds it when the
// item cannot be opened itself (a file the caller may not read); every file system when
// neither can be opened, so that nothing written is left unflushed. Never follows a final
// symbolic link, never opens a device or a pipe.
int32_t syncFileSystemContaining(const std::string& path);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILEOPS_H_
