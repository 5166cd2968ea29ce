// The kernel's table of mounted file systems, read from the process's mountinfo file.
//
// Fields that the kernel escapes (space, tab, newline and backslash as "\040"-style octal) are
// unescaped. The table is a snapshot: read it again to see later mounts.
#ifndef TIDEMARK_SUPPORT_MOUNTTABLE_H_
#define TIDEMARK_SUPPORT_MOUNTTABLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdm {

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the mounted part of the file system ("/" for a whole one)
  std::string mountPoint;  // where it is mounted
  std::string fsType;      // "ext4", "cifs", "fuse.sshfs", ...
  std::string source;      // "/dev/sdb1", "//host/share", "host:/export", ...
  std::string options;     // per-mount options ("rw,relatime")
};

class MountTable {
 public:
  // Reads the table of the calling process; nullopt (and a reason) when it cannot be read.
  static std::optional<MountTable> read(std::string* error = nullptr);
  // Parses mountinfo text; malformed lines are skipped.
  static MountTable parse(std::string_view text);
  // Undoes the kernel's octal escapes ("\040" is a space); other text is kept as it is.
  static std::string unescape(std::string_view field);

  const std::vector<MountEntry>& entries() const { return entries_; }

  // The mounts that hold people's files: real and network file systems, without the kernel's
  // pseudo file systems and the system's own runtime folders. In table order.
  std::vector<MountEntry> volumes() const;

  // The last mount of the given source (a later mount hides an earlier one), or null.
  const MountEntry* lastEntryWithSource(std::string_view source) const;
  // The mount that holds a path (the longest mount point that is a prefix of it), or null.
  const MountEntry* entryContaining(std::string_view path) const;

  // The file behind a loop device ("/dev/loop3"); empty when the device is not a loop device or
  // has no backing file.
  static std::string loopBackingFile(std::string_view device);

 private:
  std::vector<MountEntry> entries_;
};

// True when `path` equals `ancestor` or lies below it, compared component by component.
bool pathIsInside(std::string_view path, std::string_view ancestor);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_MOUNTTABLE_H_
