// The inode flags of files and folders (FS_IOC_GETFLAGS/SETFLAGS): immutable, append-only,
// no-dump, no-atime, synchronous writes and the others a user may set, on an open item (see
// FolderHandle::openItem). An item open only as a path (links, devices, pipes, sockets, and
// what the process may not read) has none here: ENOTTY, as for a volume without flags.
//
// Functions return 0 or an errno value.
#ifndef TIDEMARK_PLATFORM_INODEFLAGS_H_
#define TIDEMARK_PLATFORM_INODEFLAGS_H_

#include <cstdint>

namespace tdm::inodeflags {

// The flags a copy carries over: what a user or root may set and what describes the item rather
// than how the file system stores it (extents, inline data, encryption and the like stay).
uint32_t copyableMask();
// The immutable flag (the lock).
uint32_t immutableFlag();
// Flags that forbid changes to the item itself (immutable, append-only); they are set last.
uint32_t restrictingMask();

int getFd(int fd, uint32_t* flags);

// Makes the copyable flags of the item equal to `flags`, keeping its other flags. When the
// process may not set some of them (EPERM), the others are still set and EPERM is returned.
int setCopyableFd(int fd, uint32_t flags);
// Adds flags to those the open item has.
int addFd(int fd, uint32_t flags);

}  // namespace tdm::inodeflags

#endif  // TIDEMARK_PLATFORM_INODEFLAGS_H_
