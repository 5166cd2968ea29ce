// The inode flags of files and folders (FS_IOC_GETFLAGS/SETFLAGS): immutable, append-only,
// no-dump, no-atime, synchronous writes and the others a user may set. Links, devices, pipes and
// sockets have none here: they are never opened to ask.
//
// Functions return 0 or an errno value.
#ifndef TIDEMARK_PLATFORM_INODEFLAGS_H_
#define TIDEMARK_PLATFORM_INODEFLAGS_H_

#include <cstdint>
#include <string>

namespace tdm::inodeflags {

// The flags a copy carries over: what a user or root may set and what describes the item rather
// than how the file system stores it (extents, inline data, encryption and the like stay).
uint32_t copyableMask();
// The immutable flag (the lock).
uint32_t immutableFlag();
// Flags that forbid changes to the item itself (immutable, append-only); they are set last.
uint32_t restrictingMask();

// Reads the flags of a file or folder; *flags is 0 for any other kind of item.
int get(const std::string& path, uint32_t* flags);
int getFd(int fd, uint32_t* flags);

// Makes the copyable flags of the item equal to `flags`, keeping its other flags. When the
// process may not set some of them (EPERM), the others are still set and EPERM is returned.
int setCopyable(const std::string& path, uint32_t flags);
int setCopyableFd(int fd, uint32_t flags);
// Adds flags to those the open item has.
int addFd(int fd, uint32_t flags);

}  // namespace tdm::inodeflags

#endif  // TIDEMARK_PLATFORM_INODEFLAGS_H_
