// Small file operations of the file layer. None of them follows a final symbolic link unless
// it says so. Each returns 0 or a result code (ResultCodes.h). Paths may be longer than
// PATH_MAX.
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

// Creates a new file that must not exist yet, open for reading and writing, with the given mode.
int32_t createExclusiveFile(const std::string& path, uint32_t mode, int* fd);
// Opens a new file without a name in the folder (O_TMPFILE), for reading and writing, with the
// given mode; kResultUnimplemented where the volume cannot make one. Such a file vanishes with
// its descriptor until nameUnnamedFile gives it a name.
int32_t createUnnamedFile(const std::string& folder, uint32_t mode, int* fd);
// Makes createUnnamedFile answer kResultUnimplemented, as a volume without unnamed files does.
void TEST_setUnnamedFilesUnavailable(bool unavailable);
// Gives an unnamed file its first name; kResultDuplicateName when the name is taken.
int32_t nameUnnamedFile(int fd, const std::string& path);

// The size of an open file and the bytes the volume has given it, as read when it was opened.
struct OpenFileShape {
  uint64_t size = 0;
  uint64_t allocatedBytes = 0;
};

// Opens an existing regular file (never a link, device or pipe) for reading, or for reading and
// writing; kResultParamErr for an item of another kind. With shape, also gives what the check of
// the item's kind read of it.
int32_t openRegularFile(const std::string& path, bool forWriting, int* fd,
                        OpenFileShape* shape = nullptr);

// On an open file: its size, a new size (longer: a hole at the end), its position.
int32_t openFileSize(int fd, uint64_t* size);
int32_t setOpenFileSize(int fd, uint64_t size);
int32_t seekOpenFile(int fd, uint64_t offset);

// Renames within one volume. With noReplace an existing item at `to` is an error
// (kResultDuplicateName); without it a file at `to` is replaced in one step.
int32_t renameItem(const std::string& from, const std::string& to, bool noReplace);
int32_t makeHardLink(const std::string& existing, const std::string& path);
int32_t makeSymbolicLink(const std::string& target, const std::string& path);
// Removes a file, link or other non-folder item, or an empty folder. A folder that is not empty
// gives kResultBusy.
int32_t removeItem(const std::string& path, bool isFolder);

// Opens a regular file for reading and closes it again; the errno of a failed open, 0 when it
// opened or when the item is not a regular file (nothing is opened then). Never blocks.
int openFileForReadingErrno(const std::string& path);

// Flushes every file system's buffers to disk.
void syncFileSystems();

// Flushes the buffers of the one file system that holds the open item (syncfs).
int32_t syncFileSystemOf(int fd);
// Flushes the file system that holds the item at path, or the folder that holds it when the
// item cannot be opened itself (a file the caller may not read); every file system when
// neither can be opened, so that nothing written is left unflushed. Never follows a final
// symbolic link, never opens a device or a pipe.
int32_t syncFileSystemContaining(const std::string& path);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILEOPS_H_
