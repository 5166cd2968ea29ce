/*
 * Resolves a path through its links, finds the mount entry that holds it, and fills a
 * FileSystemIdentity with that mount's type and mount point. A UUID is looked up only when the
 * mount's source begins with /dev/: first by probing the superblock with libblkid, then, if that
 * gives nothing, by finding the /dev/disk/by-uuid entry that resolves to the same device. A mount
 * without a device, or one whose UUID is not found, still yields an identity with an empty UUID.
 */
#include "platform/FileSystemIdentityReader.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <cerrno>

#include "support/FileUtil.h"
#include "support/MountTable.h"

namespace tdm {

namespace {

std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  // Empty on failure; errno is left as realpath set it, which readFileSystemIdentity reads for its
  // message.
  if (resolved == nullptr) return {};
  std::string result(resolved);
  free(resolved);
  return result;
}

// What the device says about itself; needs read access to it (root, or the disk group).
std::string probedUUID(const std::string& device) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (probe == nullptr) return {};
  std::string uuid;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  const char* value = nullptr;
  // Safeprobe returns 0 only when exactly one superblock type was found; none or an ambiguous
  // result leaves the UUID empty.
  if (blkid_do_safeprobe(probe) == 0 &&
      blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value != nullptr) {
    uuid = value;
  }
  blkid_free_probe(probe);
  return uuid;
}

// What udev recorded when the device appeared: readable by everyone.
std::string udevUUID(const std::string& device) {
  const std::string folder = "/dev/disk/by-uuid";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string uuid;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Canonical paths are compared, so a mount source spelled through other links still matches
    // its by-uuid entry.
    if (realPath(folder + "/" + name) == device) {
      uuid = name;
      break;
    }
  }
  closedir(dir);
  return uuid;
}

}  // namespace

std::optional<FileSystemIdentity> readFileSystemIdentity(const std::string& path,
                                                         std::string* error) {
  std::string resolved = realPath(path);
  if (resolved.empty()) {
    if (error != nullptr) *error = describeErrno("realpath", path, errno);
    return std::nullopt;
  }
  std::optional<MountTable> table = MountTable::read(error);
  if (!table) return std::nullopt;
  const MountEntry* mount = table->entryContaining(resolved);
  if (mount == nullptr) {
    if (error != nullptr) *error = "no mounted file system holds " + resolved;
    return std::nullopt;
  }
  FileSystemIdentity identity;
  identity.fsType = mount->fsType;
  identity.mountPoint = mount->mountPoint;
  // Sources such as tmpfs or a network share have no device to probe.
  if (mount->source.rfind("/dev/", 0) == 0) {
    std::string device = realPath(mount->source);
    if (!device.empty()) {
      identity.uuid = probedUUID(device);
      if (identity.uuid.empty()) identity.uuid = udevUUID(device);
    }
  }
  return identity;
}

}  // namespace tdm
