// Which file system an item lies on, in a form that survives remounts and restarts: the file
// system's UUID where the disk has one, with its type and the mount point it was seen at.
//
// Scripts keep one per source root and destination (see KWRScript::rootFileSystems), so that a
// run can tell that a disk is not mounted: the folder it finds then is the empty mount point,
// or a folder of the system disk, and must be neither backed up nor written to.
#ifndef TIDEMARK_SUPPORT_FILESYSTEMIDENTITY_H_
#define TIDEMARK_SUPPORT_FILESYSTEMIDENTITY_H_

#include <optional>
#include <string>

#include "support/Value.h"

namespace tdm {

struct FileSystemIdentity {
  std::string uuid;        // empty when the file system has none or it cannot be read
  std::string fsType;      // "ext4", "tmpfs", ...
  std::string mountPoint;  // where it was mounted

  // {"uuid", "type", "mountPoint"}.
  Dictionary toDictionary() const;
  // Nullopt for anything but a dictionary holding a type and a mount point.
  static std::optional<FileSystemIdentity> fromDictionary(const Value& value);

  // The same file system: the UUIDs decide when both are known (a disk mounted elsewhere is
  // still itself); otherwise the type and the mount point must both match.
  bool sameFileSystemAs(const FileSystemIdentity& other) const;
  // For people: "ext4 file system 1b2c… at /media/backup".
  std::string description() const;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_FILESYSTEMIDENTITY_H_
