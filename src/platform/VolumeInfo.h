// Volumes as the file layer sees them: a small reference number per device, the volume's
// file-system type and family, its capabilities and its sizes.
//
// Families: ext2/3/4, xfs, btrfs, f2fs and tmpfs are native; nfs, cifs/smb and fuse.sshfs are
// server volumes (ownership and permissions are not compared there); vfat, exfat, ntfs, iso9660
// and udf are foreign (neither permissions nor Finder information are compared). Any other
// type is of no known family and is treated as foreign.
#ifndef TIDEMARK_PLATFORM_VOLUMEINFO_H_
#define TIDEMARK_PLATFORM_VOLUMEINFO_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tdm {

enum class VolumeFamily { Native, Server, Foreign, Other };

struct VolumeCapabilities {
  bool longFileNames = false;  // names of 255 bytes
  bool files2TB = false;       // files of 2 TB and more
  bool parentModDateChange = false;
  bool ancestorModDateChange = false;
  bool symlinks = false;
  bool caseSensitive = false;
  bool casePreserving = false;
  bool holes = false;  // a file may leave ranges unwritten that take no space (sparse files)
};

struct VolumeParameters {
  std::string fsType;      // as the mount table names it: "ext4", "fuse.sshfs", ...
  std::string mountPoint;  // empty when the mount table has no entry for the volume
  VolumeFamily family = VolumeFamily::Other;
  VolumeCapabilities capabilities;
  uint64_t blockSize = 0;  // preferred I/O size
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;   // available to unprivileged users
  uint64_t totalFiles = 0;  // inodes in use
  bool readOnly = false;
};

// A small number per device, the same for the life of the process: -1, -2, ...
int16_t volumeReferenceForDevice(uint64_t device);

VolumeFamily volumeFamilyForType(std::string_view fsType);
VolumeCapabilities capabilitiesForType(std::string_view fsType);

// Parameters of the volume that holds the open item (a folder handle's descriptor, say).
// Returns 0 or a result code.
int32_t readVolumeParameters(int fd, VolumeParameters* out);

// The copy buffer for a volume: 1 MiB, rounded up to a multiple of the volume's preferred I/O
// size; 0 when the volume reports none.
uint64_t copyBufferSizeFor(const VolumeParameters& volume);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_VOLUMEINFO_H_
