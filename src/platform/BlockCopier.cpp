/*
 * Checks that a block copy can go ahead, then drives external tools to make it. copyUsedBlocks
 * confirms that both paths are distinct block devices, that no part of the destination is mounted,
 * that the destination is large enough and that blkid reports ext2/3/4 or xfs. It freezes a
 * mounted source only while e2image or xfs_copy reads it through runTool. For ext it then runs
 * e2fsck, tune2fs and resize2fs after the thaw. Each tool's output is gathered in the result, and
 * the first failure returns with its reason set.
 */
#include "platform/BlockCopier.h"

#include <blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/FileDescriptor.h"
#include "platform/ToolProcess.h"
#include "support/MountTable.h"

namespace tdm {

namespace {

std::optional<uint64_t> deviceSize(const std::string& device) {
  FileDescriptor fd;
  *fd.out() = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t size = 0;
  // BLKGETSIZE64 gives the size in bytes; a device that cannot be opened or sized yields nullopt,
  // which copyUsedBlocks reports as too small.
  if (fd.get() < 0 || ioctl(fd.get(), BLKGETSIZE64, &size) != 0) return std::nullopt;
  return size;
}

std::string fileSystemType(const std::string& device) {
  // The returned string belongs to the caller, hence the free; a device with no TYPE tag gives "".
  char* type = blkid_get_tag_value(nullptr, "TYPE", device.c_str());
  std::string result = type != nullptr ? type : "";
  free(type);
  return result;
}

// The sysfs folder of a block device ("/sys/devices/.../sdb"); partitions lie inside their
// disk's folder.
std::string sysfsPath(dev_t device) {
  // /sys/dev/block/MAJOR:MINOR is a link to the device's folder; resolving it lets a partition's
  // path be tested as lying inside its disk's.
  std::string link =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// Where the device, or a partition of it, is mounted; "" when nowhere.
std::string mountedPartOf(dev_t device, const MountTable& table) {
  std::string disk = sysfsPath(device);
  for (const MountEntry& entry : table.entries()) {
    dev_t mounted = makedev(entry.major, entry.minor);
    if (mounted == device) return entry.mountPoint;
    std::string part = sysfsPath(mounted);
    // A partition's sysfs folder lies inside its disk's, so a mounted sdb1 stops a copy onto sdb.
    if (!disk.empty() && !part.empty() && pathIsInside(part, disk)) return entry.mountPoint;
  }
  return {};
}

// Keeps a mounted file system frozen (its writes held back, its state on disk complete) while
// it is read underneath.
class Freeze {
 public:
  explicit Freeze(const std::string& mountPoint) {
    *fd_.out() = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // frozen_ records success, so the destructor thaws only what this object froze.
    frozen_ = fd_.get() >= 0 && ioctl(fd_.get(), FIFREEZE, 0) == 0;
    if (!frozen_) error_ = "cannot freeze " + mountPoint + ": " + strerror(errno);
  }
  ~Freeze() {
    if (frozen_) ioctl(fd_.get(), FITHAW, 0);
  }
  Freeze(const Freeze&) = delete;
  Freeze& operator=(const Freeze&) = delete;
  bool frozen() const { return frozen_; }
  const std::string& error() const { return error_; }

 private:
  FileDescriptor fd_;
  bool frozen_ = false;
  std::string error_;
};

// "Copying 120 / 19733 blocks (0%)": the fraction done.
std::optional<double> e2imageProgress(std::string_view line) {
  size_t slash = line.find(" / ");
  // Lines that do not start with "Cop" or have no " / " are other output and give no progress.
  if (line.rfind("Cop", 0) != 0 || slash == std::string_view::npos) return std::nullopt;
  // The done count is the word just before the slash and the total the word after it; e.g. "120 /
  // 19733" gives 120 / 19733 = 0.0061.
  size_t start = line.find_last_of(' ', slash - 1);
  std::string done(line.substr(start + 1, slash - start - 1));
  std::string total(line.substr(slash + 3, line.find(' ', slash + 3) - slash - 3));
  double all = atof(total.c_str());
  // A zero or unreadable total would divide by zero, so it gives no fraction.
  if (all <= 0) return std::nullopt;
  return atof(done.c_str()) / all;
}

}  // namespace

DeviceHold::DeviceHold(const std::string& device)
    : fd_(open(device.c_str(), O_RDONLY | O_CLOEXEC)) {}

DeviceHold::~DeviceHold() {
  if (fd_ >= 0) close(fd_);
}

std::string deviceMountedAt(const std::string& mountPoint) {
  auto table = MountTable::read();
  if (!table) return {};
  std::string device;
  for (const MountEntry& entry : table->entries()) {
    if (entry.mountPoint == mountPoint) device = entry.source;
  }
  struct stat st;
  if (device.empty() || stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return device;
}

BlockCopyResult copyUsedBlocks(const BlockCopyRequest& request) {
  BlockCopyResult result;
  struct stat source;
  struct stat destination;
  if (stat(request.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode) ||
      stat(request.destination.c_str(), &destination) != 0 || !S_ISBLK(destination.st_mode)) {
    result.reason = "a block copy goes from one disk to another";
    return result;
  }
  // Comparing st_rdev catches two paths that name one device, such as a symlink and its target.
  if (source.st_rdev == destination.st_rdev) {
    result.reason = "the source and the destination are the same disk";
    return result;
  }
  auto table = MountTable::read();
  if (!table) {
    result.reason = "the mount table cannot be read";
    return result;
  }
  std::string destinationMount = mountedPartOf(destination.st_rdev, *table);
  if (!destinationMount.empty()) {
    result.reason = request.destination + " is mounted at " + destinationMount +
                    ": it is not written while in use";
    return result;
  }
  auto sourceSize = deviceSize(request.source);
  auto destinationSize = deviceSize(request.destination);
  // The destination must hold every byte of the source; a larger one is grown afterwards, for ext
  // only.
  if (!sourceSize || !destinationSize || *destinationSize < *sourceSize) {
    result.reason = request.destination + " is smaller than " + request.source;
    return result;
  }
  result.fsType = fileSystemType(request.source);
  bool ext = result.fsType == "ext2" || result.fsType == "ext3" || result.fsType == "ext4";
  if (!ext && result.fsType != "xfs") {
    result.reason = "block copies of " +
                    (result.fsType.empty() ? std::string("this disk") : result.fsType) +
                    " file systems are not available: use a file copy";
    return result;
  }

  std::string sourceMount;
  // The source's own mount point, if any, is what gets frozen; the last matching entry is kept.
  for (const MountEntry& entry : table->entries()) {
    if (makedev(entry.major, entry.minor) == source.st_rdev) sourceMount = entry.mountPoint;
  }
  ToolRequest tool;
  tool.timeLimitSeconds = request.timeLimitSeconds;
  tool.shouldStop = request.shouldStop;
  // Each run reuses tool with a new argv, appends its output and keeps stopped set once any tool
  // was stopped.
  auto run = [&](std::vector<std::string> argv) {
    tool.argv = std::move(argv);
    ToolResult done = runTool(tool);
    result.output += done.output;
    result.stopped = result.stopped || done.stopped;
    return done;
  };
  {
    // The scope bounds the freeze: the source thaws when it closes, before the checks that touch
    // only the destination.
    std::optional<Freeze> freeze;
    if (!sourceMount.empty()) {
      freeze.emplace(sourceMount);
      if (!freeze->frozen()) {
        result.reason = freeze->error();
        return result;
      }
    }
    if (ext) {
      tool.onLine = [&](std::string_view line) {
        if (auto fraction = e2imageProgress(line); fraction && request.progress) {
          request.progress(*fraction);
        }
      };
      // -f: the source is frozen, so reading it while mounted gives a consistent copy.
      ToolResult copied =
          run({systemTool("e2image"), "-ra", "-f", "-p", request.source, request.destination});
      // Later tools print no e2image progress, so the line handler is dropped.
      tool.onLine = nullptr;
      if (!copied.succeeded()) {
        result.reason = result.stopped ? "stopped" : "e2image failed";
        return result;
      }
    } else {
      // xfs_copy gives the copy a new UUID itself.
      ToolResult copied = run({systemTool("xfs_copy"), request.source, request.destination});
      if (!copied.succeeded()) {
        result.reason = result.stopped ? "stopped" : "xfs_copy failed";
        return result;
      }
    }
  }
  if (ext) {
    ToolResult checked = run({systemTool("e2fsck"), "-f", "-y", request.destination});
    // e2fsck exits with 1 or 2 when it corrected the copy, which still counts as clean; any other
    // nonzero status is refused.
    if (checked.status < 0 || checked.status > 2) {
      result.reason = "the copy does not check clean";
      return result;
    }
    // A fresh random UUID lets the source and the copy be mounted side by side.
    if (!run({systemTool("tune2fs"), "-U", "random", request.destination}).succeeded()) {
      result.reason = "the copy could not be given a new UUID";
      return result;
    }
    // With no size given, resize2fs grows the file system to fill the device.
    if (*destinationSize > *sourceSize &&
        !run({systemTool("resize2fs"), request.destination}).succeeded()) {
      result.reason = "the copy could not be grown to fill " + request.destination;
      return result;
    }
  }
  // Progress ends at 1.0 for xfs too, which reports no progress while it copies.
  if (request.progress) request.progress(1.0);
  result.copied = true;
  return result;
}

}  // namespace tdm
