/*
 * Parses the kernel's mountinfo text into MountEntry records and answers questions about them.
 * parse() splits each line on spaces, finds the "-" separator between the fixed fields and the
 * file-system fields, and unescapes paths. It skips any line that lacks the fields it needs.
 * volumes(), lastEntryWithSource() and entryContaining() only read the parsed entries.
 * pathIsInside() is the component-wise prefix test that both the runtime-folder filter and
 * entryContaining() rely on.
 */
#include "support/MountTable.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

#include "support/FileUtil.h"

namespace tdm {

namespace {

// Kernel interfaces, not installation paths: they are the same under every TIDEMARK_ROOT.
constexpr const char* kMountInfoFile = "/proc/self/mountinfo";
constexpr const char* kLoopDevicePrefix = "/dev/loop";
constexpr const char* kBlockDeviceFolder = "/sys/block/";

// File systems the kernel provides for itself; none of them holds files people back up.
constexpr std::array<std::string_view, 22> kPseudoFileSystems = {
    "proc",       "sysfs",      "devtmpfs",  "devpts",  "cgroup",      "cgroup2",
    "securityfs", "pstore",     "bpf",       "tracefs", "debugfs",     "mqueue",
    "hugetlbfs",  "configfs",   "fusectl",   "autofs",  "binfmt_misc", "efivarfs",
    "nsfs",       "rpc_pipefs", "selinuxfs", "ramfs"};

// Runs of spaces count as one separator, and empty fields are never produced.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ')
      i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ')
      i++;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool isSystemRuntimeFolder(const std::string& mountPoint) {
  // Runtime folders of the system; removable media mounted under /run/media still count.
  if (pathIsInside(mountPoint, "/run/media")) return false;
  for (std::string_view folder : {"/proc", "/sys", "/dev", "/run"}) {
    if (pathIsInside(mountPoint, folder)) return true;
  }
  return false;
}

}  // namespace

bool pathIsInside(std::string_view path, std::string_view ancestor) {
  // Trailing slashes are dropped, but a lone "/" is kept. So "/home/" and "/home" compare the
  // same.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  while (ancestor.size() > 1 && ancestor.back() == '/')
    ancestor.remove_suffix(1);
  if (ancestor == "/") return !path.empty() && path[0] == '/';
  if (path.size() < ancestor.size() || path.compare(0, ancestor.size(), ancestor) != 0) {
    return false;
  }
  // The character after the prefix must be a separator: "/run/x" lies inside "/run", but
  // "/running" does not.
  return path.size() == ancestor.size() || path[ancestor.size()] == '/';
}

std::string MountTable::unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  size_t i = 0;
  while (i < field.size()) {
    // Requires a backslash plus three more characters. A shorter tail, such as a lone trailing
    // backslash, is copied as it is.
    if (field[i] == '\\' && field.size() - i >= 4) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; k++) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      // Three octal digits can reach 0777 = 511. "\040" gives 32 (a space), while "\400" (256) is
      // kept as literal text.
      if (octal && value < 256) {
        out.push_back(static_cast<char>(value));
        i += 4;
        continue;
      }
    }
    out.push_back(field[i]);
    i++;
  }
  return out;
}

MountTable MountTable::parse(std::string_view text) {
  MountTable table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line with no newline is still parsed. A trailing newline leaves an empty line, which
    // has no fields and is skipped.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mountpoint options [optional fields...] - fstype source super
    std::vector<std::string_view> fields = splitFields(line);
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The "-" needs at least six fixed fields before it, and a fstype and a source after it.
    // Optional fields between the two may number zero or more.
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3 ||
        dash - fields.begin() < 6) {
      continue;
    }
    MountEntry entry;
    std::string_view device = fields[2];
    size_t colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    entry.major =
        static_cast<unsigned>(strtoul(std::string(device.substr(0, colon)).c_str(), nullptr, 10));
    entry.minor =
        static_cast<unsigned>(strtoul(std::string(device.substr(colon + 1)).c_str(), nullptr, 10));
    entry.root = unescape(fields[3]);
    entry.mountPoint = unescape(fields[4]);
    // The options field is stored as it stands, without unescaping.
    entry.options = std::string(fields[5]);
    entry.fsType = unescape(dash[1]);
    entry.source = unescape(dash[2]);
    table.entries_.push_back(std::move(entry));
  }
  return table;
}

std::optional<MountTable> MountTable::read(std::string* error) {
  std::string text;
  // The file reports a size of 0; readFile reads until the end regardless.
  if (!readFile(kMountInfoFile, &text, error)) return std::nullopt;
  return parse(text);
}

std::vector<MountEntry> MountTable::volumes() const {
  std::vector<MountEntry> result;
  // Only entries whose fsType is not in the pseudo list and whose mount point is not a system
  // runtime folder are copied, and they keep table order.
  for (const MountEntry& entry : entries_) {
    if (std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), entry.fsType) !=
        kPseudoFileSystems.end()) {
      continue;
    }
    if (isSystemRuntimeFolder(entry.mountPoint)) continue;
    result.push_back(entry);
  }
  return result;
}

const MountEntry* MountTable::lastEntryWithSource(std::string_view source) const {
  // The search goes backwards, so the most recent mount of a source wins.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->source == source) return &*it;
  }
  return nullptr;
}

const MountEntry* MountTable::entryContaining(std::string_view path) const {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : entries_) {
    // Equal lengths: the later mount hides the earlier one.
    if (pathIsInside(path, entry.mountPoint) &&
        (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size())) {
      best = &entry;
    }
  }
  return best;
}

std::string MountTable::loopBackingFile(std::string_view device) {
  std::string_view prefix(kLoopDevicePrefix);
  if (device.substr(0, prefix.size()) != prefix) return {};
  std::string_view number = device.substr(prefix.size());
  // Example: "/dev/loop3" maps to "/sys/block/loop3/loop/backing_file". "/dev/loop" and
  // "/dev/loop3p1" are rejected.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return {};
  }
  std::string text;
  std::string path =
      std::string(kBlockDeviceFolder) + "loop" + std::string(number) + "/loop/backing_file";
  if (!readFile(path, &text)) return {};
  // The sysfs file ends with a newline, which is not part of the path.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

}  // namespace tdm
