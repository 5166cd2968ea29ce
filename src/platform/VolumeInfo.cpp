/*
 * Describes the volume behind an open descriptor. readVolumeParameters asks the kernel for the
 * descriptor's mount id and looks that id up in /proc/self/mountinfo. When that fails, it names
 * the type from the statfs magic number instead. The type name then picks one kTypes row, which
 * gives both family and capabilities. Per-device reference numbers come from one process-wide map
 * under a mutex, with a per-thread cache of the last answer.
 */
#include "platform/VolumeInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ResultCodes.h"
#include "support/MountTable.h"

namespace tdm {

namespace {

// One row per mount-table type name; a type found in no row gets family Other and all capabilities
// false.
struct TypeRow {
  const char* type;
  VolumeFamily family;
  VolumeCapabilities caps;
};

// longFileNames, files2TB, parentModDateChange, ancestorModDateChange, symlinks,
// caseSensitive, casePreserving, holes
constexpr VolumeCapabilities kPosix{true, true, true, false, true, true, true, true};
constexpr VolumeCapabilities kFat{true, false, true, false, false, false, true, false};
constexpr VolumeCapabilities kExfat{true, true, true, false, false, false, true, false};
constexpr VolumeCapabilities kNtfs{true, true, true, false, true, false, true, true};
constexpr VolumeCapabilities kDisc{true, false, false, false, true, true, true, false};

const std::array<TypeRow, 23> kTypes{{
    {"ext2", VolumeFamily::Native, kPosix},         {"ext3", VolumeFamily::Native, kPosix},
    {"ext4", VolumeFamily::Native, kPosix},         {"xfs", VolumeFamily::Native, kPosix},
    {"btrfs", VolumeFamily::Native, kPosix},        {"f2fs", VolumeFamily::Native, kPosix},
    {"tmpfs", VolumeFamily::Native, kPosix},        {"nfs", VolumeFamily::Server, kPosix},
    {"nfs4", VolumeFamily::Server, kPosix},         {"cifs", VolumeFamily::Server, kNtfs},
    {"smb3", VolumeFamily::Server, kNtfs},          {"smb2", VolumeFamily::Server, kNtfs},
    {"smbfs", VolumeFamily::Server, kNtfs},         {"fuse.sshfs", VolumeFamily::Server, kPosix},
    {"vfat", VolumeFamily::Foreign, kFat},          {"msdos", VolumeFamily::Foreign, kFat},
    {"exfat", VolumeFamily::Foreign, kExfat},       {"ntfs", VolumeFamily::Foreign, kNtfs},
    {"ntfs3", VolumeFamily::Foreign, kNtfs},        {"fuseblk", VolumeFamily::Foreign, kNtfs},
    {"iso9660", VolumeFamily::Foreign, kDisc},      {"udf", VolumeFamily::Foreign, kDisc},
    {"fuse.ntfs-3g", VolumeFamily::Foreign, kNtfs},
}};

// Compares whole names exactly and case-sensitively, so "EXT4" or "ext4 " finds no row.
const TypeRow* rowForType(std::string_view type) {
  for (const auto& row : kTypes) {
    if (type == row.type) return &row;
  }
  return nullptr;
}

// Names of the kernel's magic numbers, for volumes missing from the mount table.
const char* typeForMagic(unsigned long magic) {
  // Any other value gives the empty string, which no row of kTypes names, so such a volume lands
  // in family Other.
  switch (magic) {
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0xF2F52010:
      return "f2fs";
    case 0x01021994:
      return "tmpfs";
    case 0x6969:
      return "nfs";
    case 0xFF534D42:
      return "cifs";
    case 0xFE534D42:
      return "smb2";
    case 0x4d44:
      return "vfat";
    case 0x2011BAB0:
      return "exfat";
    case 0x5346544e:
      return "ntfs";
    case 0x9660:
      return "iso9660";
    case 0x15013346:
      return "udf";
    default:
      return "";
  }
}

// The mount point and type of the mount with this id from /proc/self/mountinfo (the mount
// table matches by path; a mount id is exact also for bind mounts and paths through links).
bool findMount(uint64_t mountID, std::string* mountPoint, std::string* type) {
  FILE* file = fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return false;
  char* line = nullptr;
  size_t capacity = 0;
  bool found = false;
  while (!found && getline(&line, &capacity, file) > 0) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Splits on single spaces and keeps empty fields; mountinfo writes a space inside a path as an
    // escape, so each space separates two fields.
    while (start <= text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      fields.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Field 0 is the mount id; eight fields are the least a line can have: the six fixed ones, the
    // "-" separator and the type after it.
    if (fields.size() < 8 ||
        std::strtoull(std::string(fields[0]).c_str(), nullptr, 10) != mountID) {
      continue;
    }
    // Optional fields start at index 6 and vary in number, so the separator is searched for, while
    // the mount point is always field 4; with one optional field, "-" is at 7 and the type at 8.
    for (size_t i = 6; i + 1 < fields.size(); i++) {
      if (fields[i] == "-") {
        *mountPoint = MountTable::unescape(fields[4]);
        *type = std::string(fields[i + 1]);
        found = true;
        break;
      }
    }
  }
  free(line);
  fclose(file);
  return found;
}

}  // namespace

// A new device gets minus the map's size right after its insertion, so numbers follow first-seen
// order and never repeat; the thread-local pair answers a repeated device without taking the lock.
int16_t volumeReferenceForDevice(uint64_t device) {
  // Most look-ups ask for the device of the previous one (a folder's children).
  thread_local uint64_t lastDevice = ~uint64_t{0};
  thread_local int16_t lastReference = 0;
  if (device == lastDevice) return lastReference;
  static std::mutex lock;
  static std::unordered_map<uint64_t, int16_t> references;
  std::lock_guard<std::mutex> guard(lock);
  auto [it, inserted] = references.try_emplace(device, 0);
  if (inserted) it->second = static_cast<int16_t>(-static_cast<int>(references.size()));
  lastDevice = device;
  lastReference = it->second;
  return it->second;
}

VolumeFamily volumeFamilyForType(std::string_view fsType) {
  const TypeRow* row = rowForType(fsType);
  return row ? row->family : VolumeFamily::Other;
}

VolumeCapabilities capabilitiesForType(std::string_view fsType) {
  const TypeRow* row = rowForType(fsType);
  return row ? row->caps : VolumeCapabilities{};
}

int32_t readVolumeParameters(int fd, VolumeParameters* out) {
  struct statfs fs;
  // Only a failing fstatfs is an error; if the mount id or mountinfo look-up fails, the volume is
  // still described, with an empty mount point and a type from the magic number.
  if (fstatfs(fd, &fs) != 0) return resultCodeFromErrno(errno);
  struct statx st;
  std::string mountPoint, type;
  // An empty path with AT_EMPTY_PATH makes statx describe fd itself; the mask test is needed
  // because the kernel may leave stx_mnt_id unfilled.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID) &&
      findMount(st.stx_mnt_id, &mountPoint, &type)) {
    out->mountPoint = mountPoint;
    out->fsType = type;
  } else {
    out->mountPoint.clear();
    out->fsType = typeForMagic(static_cast<unsigned long>(fs.f_type));
  }
  out->family = volumeFamilyForType(out->fsType);
  out->capabilities = capabilitiesForType(out->fsType);
  out->blockSize = static_cast<uint64_t>(fs.f_bsize);
  // f_blocks and f_bavail count units of f_frsize, with the block size used when that is 0; e.g.
  // 1000 available units of 4096 bytes give 4096000 free bytes.
  uint64_t fragment = fs.f_frsize ? static_cast<uint64_t>(fs.f_frsize) : out->blockSize;
  out->totalBytes = static_cast<uint64_t>(fs.f_blocks) * fragment;
  out->freeBytes = static_cast<uint64_t>(fs.f_bavail) * fragment;
  // Used inodes are total minus free; a volume reporting more free than total yields 0 rather than
  // a wrapped-around value.
  out->totalFiles = fs.f_files >= fs.f_ffree ? static_cast<uint64_t>(fs.f_files - fs.f_ffree) : 0;
  out->readOnly = (fs.f_flags & ST_RDONLY) != 0;
  return kResultNoErr;
}

uint64_t copyBufferSizeFor(const VolumeParameters& volume) {
  constexpr uint64_t kBase = 1 << 20;
  if (volume.blockSize == 0) return 0;
  // Rounds 1 MiB up to whole blocks: with 4096 it stays 1048576, with 3000 it becomes 350 × 3000 =
  // 1050000.
  return (kBase + volume.blockSize - 1) / volume.blockSize * volume.blockSize;
}

}  // namespace tdm
