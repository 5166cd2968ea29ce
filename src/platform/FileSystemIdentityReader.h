// Reads which file system holds a path (see support/FileSystemIdentity): the mount that holds
// it, and that file system's UUID through libblkid (or, where the device cannot be opened by
// the caller, udev's /dev/disk/by-uuid names).
#ifndef TIDEMARK_PLATFORM_FILESYSTEMIDENTITYREADER_H_
#define TIDEMARK_PLATFORM_FILESYSTEMIDENTITYREADER_H_

#include <optional>
#include <string>

#include "support/FileSystemIdentity.h"

namespace tdm {

// Nullopt (and a reason) when the path cannot be resolved or no mount holds it.
std::optional<FileSystemIdentity> readFileSystemIdentity(const std::string& path,
                                                         std::string* error = nullptr);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILESYSTEMIDENTITYREADER_H_
