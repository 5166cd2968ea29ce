/*
 * Creates, mounts, grows, unmounts and compresses disk images kept as files in a folder. Each
 * public operation except keepMounted first clears the stop flag and the log with begin(). It then
 * opens the folder and the image file as descriptors, so tools later work on a descriptor passed
 * as fd 3 or on the loop device rather than on a path. External tools run through runTool, which
 * posts a status notification, appends their output to the shared log and turns stops, time-outs
 * and failures into fail() messages for lastLogs(). mountPointOfFile links a file to its mounts by
 * device and inode.
 */
#include "platform/DiskImageManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/FileDescriptor.h"
#include "platform/LoopDevice.h"
#include "platform/ToolProcess.h"
#include "support/MountTable.h"
#include "support/NotificationCenter.h"

namespace tdm {

namespace {

constexpr const char* kReadWriteExtension = ".sparseimage";
constexpr const char* kCompressedExtension = ".dmg";
constexpr size_t kMaxLabelBytes = 16;
// Sizes are rounded up to whole mebibytes (1 << 20 bytes).
constexpr uint64_t kSizeUnit = 1ull << 20;
// A working copy made from a compressed image gets room for its contents at the usual
// compression ratio; the run grows it further when it needs to.
constexpr uint64_t kExpansionFromCompressed = 4;
// A new image is never smaller than 64 MiB, even when the volume reports less room or cannot be
// queried.
constexpr uint64_t kSmallestImage = 64ull << 20;
// The journal of a large image is kept at a size that is quick to write.
constexpr uint64_t kLargeJournalFrom = 4ull << 30;
// Journal size in megabytes, passed to mkfs.ext4 as -J size= for images above kLargeJournalFrom.
constexpr int kJournalMegabytes = 64;

// A name must be one path component, so that adding an extension and opening it relative to the
// folder descriptor stays in that folder. An empty name, ".", ".." and any name with a slash are
// refused.
bool validName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The label ext4 keeps (16 bytes), cut at a character boundary.
std::string volumeLabel(const std::string& name) {
  if (name.size() <= kMaxLabelBytes) return name;
  size_t end = kMaxLabelBytes;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, and stepping back over them puts the
  // cut before a character's first byte. Example: a two-byte character at bytes 15 and 16 makes
  // name[16] a continuation byte, so end becomes 15 and the label is 15 bytes.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
    end--;
  return name.substr(0, end);
}

// Sixteen lowercase hex digits from one 64-bit draw of std::random_device, used to name a
// temporary file.
std::string randomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<uint64_t> dist;
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(dist(device)));
  return buf;
}

}  // namespace

DiskImageManager::DiskImageManager() : DiskImageManager(Options{}) {}

DiskImageManager::DiskImageManager(Options options)
    : options_(std::move(options)), mounts_(options_.mountsFolder) {}

// Clears a stop asked for by forceStopTask and the previous log, so lastLogs() reports only the
// current operation.
void DiskImageManager::begin() {
  stop_.store(false);
  std::lock_guard<std::mutex> lock(logsMutex_);
  logs_.clear();
}

void DiskImageManager::setStopCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(stopCheckMutex_);
  stopCheck_ = std::move(check);
}

// Adds reason on its own line after any earlier text and returns false. Callers returning a string
// use the comma operator to return "" after it.
bool DiskImageManager::fail(const std::string& reason) {
  std::lock_guard<std::mutex> lock(logsMutex_);
  if (!logs_.empty() && logs_.back() != '\n') logs_.push_back('\n');
  logs_ += reason;
  return false;
}

std::string DiskImageManager::lastLogs() const {
  std::lock_guard<std::mutex> lock(logsMutex_);
  return logs_;
}

void DiskImageManager::postStatus(const std::string& message, bool indeterminate) {
  NotificationCenter::defaultCenter().post(
      kStatusDidChangeNotification, this,
      Dictionary{{"message", message}, {"isIndetermediate", indeterminate}});
}

// Runs argv[0] under the configured time limit and stops it once forceStopTask was called or the
// stop check returns true. A passedFd that is not negative becomes the tool's descriptor 3, which
// is why callers name the file "/dev/fd/3".
bool DiskImageManager::runTool(std::vector<std::string> argv, const std::string& status,
                               int passedFd) {
  postStatus(status, true);
  ToolRequest request;
  request.argv = std::move(argv);
  request.timeLimitSeconds = options_.toolTimeLimitSeconds;
  request.shouldStop = [this] {
    if (stop_.load()) return true;
    // The check is read under its mutex because setStopCheck may replace it while a tool runs.
    std::lock_guard<std::mutex> lock(stopCheckMutex_);
    return stopCheck_ && stopCheck_();
  };
  if (passedFd >= 0) request.descriptors.push_back({passedFd, 3});
  ToolResult result = tdm::runTool(request);
  {
    std::lock_guard<std::mutex> lock(logsMutex_);
    // Output is kept even on success, so lastLogs() shows it together with any failure reason that
    // follows.
    logs_ += result.output;
  }
  if (result.stopped) return fail(request.argv[0] + " was stopped");
  if (result.timedOut) return fail(request.argv[0] + " took too long and was stopped");
  if (!result.succeeded()) {
    return fail(request.argv[0] + " failed (status " + std::to_string(result.status) + ")");
  }
  return true;
}

namespace {

// Opens a file of an image inside its folder. A link is refused, and so is a file that is not
// this user's alone: its contents are handed to the kernel as a file system.
int openImageFile(int dirFd, const std::string& file, int flags, std::string* error) {
  // O_NOFOLLOW makes openat fail with ELOOP when the name is a symbolic link, and that case gets
  // its own message.
  int fd = openat(dirFd, file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (error != nullptr) {
      *error = err == ELOOP ? file + " is a symbolic link, not a disk image"
                            : "open(" + file + "): " + strerror(err);
    }
    // errno is restored after building the message so that callers can test it, as mountReadWrite
    // does for ENOENT.
    errno = err;
    return -1;
  }
  struct stat st;
  // The checks run on the opened descriptor, so the file tested is the one used. It must be a
  // regular file owned by the effective user, with no group or other write bit (022) and a single
  // hard link.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 022) != 0 || st.st_nlink != 1) {
    close(fd);
    if (error != nullptr) {
      *error = file +
               " is not a disk image of this user alone (a regular file, one name, "
               "writable by its owner only)";
    }
    // Because this is EPERM and not ENOENT, mountReadWrite stops on a refused file instead of
    // creating a new image in its place.
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Later opens are relative to this descriptor, so every file of one operation is looked up in the
// same directory.
int openFolder(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0 && error != nullptr) *error = "open(" + path + "): " + strerror(errno);
  return fd;
}

}  // namespace

// Compares each loop-backed mount's backing file with the open file by device and inode. When
// several match, the last in the table is returned; "" when fstat or the table read fails, or
// nothing matches.
std::string DiskImageManager::mountPointOfFile(int fileFd) const {
  struct stat st;
  if (fstat(fileFd, &st) != 0) return {};
  auto table = MountTable::read();
  if (!table) return {};
  std::string found;
  for (const MountEntry& entry : table->entries()) {
    std::string backing = MountTable::loopBackingFile(entry.source);
    struct stat backingStat;
    if (backing.empty() || stat(backing.c_str(), &backingStat) != 0) continue;
    if (backingStat.st_dev == st.st_dev && backingStat.st_ino == st.st_ino) {
      found = entry.mountPoint;
    }
  }
  return found;
}

// A file already mounted, by anyone, is not attached again: its mount point is returned whatever
// mode it was mounted with.
std::string DiskImageManager::mountFile(int fileFd, const Image& image, const char* fsType,
                                        bool readOnly) {
  std::string existing = mountPointOfFile(fileFd);
  if (!existing.empty()) return existing;
  std::string error;
  auto loop = LoopDevice::attach(fileFd, readOnly, &error);
  if (!loop) return fail(error), std::string();
  // The loop device was attached from the descriptor, so the file mounted is the one openImageFile
  // checked.
  std::string mountPoint = mounts_.mount(loop->path(), image.name, fsType, readOnly, "", &error);
  if (mountPoint.empty()) fail(error);
  return mountPoint;
}

// Mounts the squashfs file of a compressed image, otherwise the ext4 working copy, read-only.
// Nothing is created here, so a missing file fails.
std::string DiskImageManager::mountReadOnly(const Image& image) {
  begin();
  std::string error;
  if (!validName(image.name)) return fail("not a disk image name: " + image.name), std::string();
  FileDescriptor dir;
  *dir.out() = openFolder(image.folderPath, &error);
  if (dir.get() < 0) return fail(error), std::string();
  bool compressed = image.compressed;
  std::string file = image.name + (compressed ? kCompressedExtension : kReadWriteExtension);
  FileDescriptor fd;
  *fd.out() = openImageFile(dir.get(), file, O_RDONLY, &error);
  if (fd.get() < 0) return fail(error), std::string();
  return mountFile(fd.get(), image, compressed ? "squashfs" : "ext4", true);
}

std::string DiskImageManager::mountReadWrite(const Image& image) {
  begin();
  std::string error;
  if (!validName(image.name)) return fail("not a disk image name: " + image.name), std::string();
  FileDescriptor dir;
  *dir.out() = openFolder(image.folderPath, &error);
  if (dir.get() < 0) return fail(error), std::string();
  std::string file = image.name + kReadWriteExtension;
  FileDescriptor fd;
  *fd.out() = openImageFile(dir.get(), file, O_RDWR, &error);
  if (fd.get() >= 0) return mountFile(fd.get(), image, "ext4", false);
  // Only a missing file leads to creation; a link, a foreign file or any other open error stops
  // here.
  if (errno != ENOENT) return fail(error), std::string();

  // No image yet: a new one, filled from the compressed form when there is one.
  FileDescriptor compressed;
  uint64_t size = options_.initialBytes;
  struct statvfs volume;
  if (size == 0) {
    // As large as the room left where it lies: the file is sparse and only grows as it is
    // filled, and a file system larger than the room it has would fail in the middle of a copy.
    size = fstatvfs(dir.get(), &volume) == 0 ? uint64_t{volume.f_bavail} * volume.f_frsize : 0;
    size = std::max(size, kSmallestImage);
  }
  if (image.compressed) {
    *compressed.out() =
        openImageFile(dir.get(), image.name + kCompressedExtension, O_RDONLY, &error);
    // A compressed image whose .dmg is missing still gets an empty working copy; only other open
    // errors stop.
    if (compressed.get() < 0 && errno != ENOENT) return fail(error), std::string();
    struct stat st;
    if (compressed.get() >= 0 && fstat(compressed.get(), &st) == 0) {
      // Example: a 300 MiB .dmg asks for at least 1200 MiB, which matters only when the volume
      // room or initialBytes is smaller.
      size = std::max<uint64_t>(size, static_cast<uint64_t>(st.st_size) * kExpansionFromCompressed);
    }
  }
  // Rounds up to a whole MiB: 1 byte becomes 1048576, and 1048576 stays as it is.
  size = (size + kSizeUnit - 1) / kSizeUnit * kSizeUnit;
  *fd.out() =
      openat(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL makes creation fail if a file of this name appeared since the first open, so an
  // existing file is never truncated or formatted.
  if (fd.get() < 0) return fail("create(" + file + "): " + strerror(errno)), std::string();
  // From here each failure removes the new file by name, so a half-made image is not left for the
  // next run to mount.
  auto discard = [&](const std::string& reason) {
    unlinkat(dir.get(), file.c_str(), 0);
    fail(reason);
    return std::string();
  };
  // fchmod sets the mode to exactly 0600 whatever the umask did, and ftruncate sets the size
  // without writing data, so the file stays sparse.
  if (fchmod(fd.get(), 0600) != 0 || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return discard("cannot size " + file + ": " + strerror(errno));
  }
  // Made on the new file itself (handed over open, so that the name cannot be swapped): there
  // the tool knows that unwritten ranges read as zeros and leaves the inode tables unwritten,
  // so the file only takes the space its contents need.
  std::vector<std::string> mkfs{systemTool("mkfs.ext4"), "-q", "-F", "-m", "0", "-L",
                                volumeLabel(image.name)};
  // Only images above 4 GiB get the fixed 64 MiB journal; smaller ones keep the tool's default.
  if (size > kLargeJournalFrom) {
    mkfs.insert(mkfs.end(), {"-J", "size=" + std::to_string(kJournalMegabytes)});
  }
  mkfs.push_back("/dev/fd/3");
  if (!runTool(mkfs, "Creating", fd.get())) {
    return discard("cannot create the file system of " + file);
  }
  // Attached and mounted directly rather than through mountFile: the file was just created, so it
  // has no mount to reuse.
  auto loop = LoopDevice::attach(fd.get(), false, &error);
  if (!loop) return discard(error);
  std::string mountPoint = mounts_.mount(loop->path(), image.name, "ext4", false, "", &error);
  if (mountPoint.empty()) return discard(error);
  if (compressed.get() >= 0 &&
      !runTool({systemTool("unsquashfs"), "-f", "-n", "-d", mountPoint, "/dev/fd/3"}, "Expanding",
               compressed.get())) {
    // The unmount result is ignored because the image is removed either way.
    mounts_.unmount(mountPoint, nullptr);
    return discard("cannot expand " + image.name + kCompressedExtension);
  }
  return mountPoint;
}

// Unmounts every mount of both files of the image. A missing file is skipped, so unmounting an
// image that is not mounted returns true.
bool DiskImageManager::unmount(const Image& image) {
  begin();
  std::string error;
  if (!validName(image.name)) return fail("not a disk image name: " + image.name);
  FileDescriptor dir;
  *dir.out() = openFolder(image.folderPath, &error);
  if (dir.get() < 0) return fail(error);
  bool ok = true;
  for (const char* extension : {kReadWriteExtension, kCompressedExtension}) {
    FileDescriptor fd;
    *fd.out() =
        openat(dir.get(), (image.name + extension).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd.get() < 0) continue;
    // Mounted more than once: each mount goes.
    for (int mounts = 0; mounts < 8; mounts++) {
      std::string mountPoint = mountPointOfFile(fd.get());
      if (mountPoint.empty()) break;
      if (!mounts_.unmount(mountPoint, &error)) {
        // fail() returns false, so ok records the failure while the other extension is still
        // tried.
        ok = fail(error);
        break;
      }
    }
  }
  return ok;
}

// Asks mounts_ to keep the current mount of each file of the image. Nothing is logged: the folder
// is opened without error text and a missing file is skipped.
void DiskImageManager::keepMounted(const Image& image) {
  FileDescriptor dir;
  *dir.out() = openFolder(image.folderPath, nullptr);
  if (dir.get() < 0) return;
  for (const char* extension : {kReadWriteExtension, kCompressedExtension}) {
    FileDescriptor fd;
    *fd.out() =
        openat(dir.get(), (image.name + extension).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd.get() < 0) continue;
    std::string mountPoint = mountPointOfFile(fd.get());
    if (!mountPoint.empty()) mounts_.keep(mountPoint);
  }
}

// Grows the mounted working copy to at least bytes, rounded up to a MiB. A file already that large
// is left as it is and true is returned, so an image never shrinks here.
bool DiskImageManager::resize(const Image& image, uint64_t bytes) {
  begin();
  std::string error;
  if (!validName(image.name)) return fail("not a disk image name: " + image.name);
  FileDescriptor dir;
  *dir.out() = openFolder(image.folderPath, &error);
  if (dir.get() < 0) return fail(error);
  std::string file = image.name + kReadWriteExtension;
  FileDescriptor fd;
  *fd.out() = openImageFile(dir.get(), file, O_RDWR, &error);
  if (fd.get() < 0) return fail(error);
  std::string mountPoint = mountPointOfFile(fd.get());
  if (mountPoint.empty()) return fail(file + " is not mounted");
  auto table = MountTable::read();
  const MountEntry* entry = nullptr;
  // Walk the table itself: the entry found must outlive the loop.
  if (table) {
    for (const MountEntry& e : table->entries()) {
      if (e.mountPoint == mountPoint) entry = &e;
    }
  }
  if (entry == nullptr) return fail(file + " is not mounted");
  std::string device = entry->source;
  FileDescriptor loop;
  *loop.out() = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  auto backing = loop.get() >= 0 ? LoopDevice::backingOf(loop.get()) : std::nullopt;
  // The device must still be the one behind this very file: it is what resize2fs is given.
  if (!backing || fstat(fd.get(), &st) != 0 || backing->device != st.st_dev ||
      backing->inode != st.st_ino) {
    return fail(device + " is not the device of " + file);
  }
  // Example: 1500000000 bytes rounds up to 1500512256 (1431 MiB).
  bytes = (bytes + kSizeUnit - 1) / kSizeUnit * kSizeUnit;
  if (static_cast<uint64_t>(st.st_size) >= bytes) return true;
  // The order matters: the file grows first, then the loop device learns its new capacity, and
  // then resize2fs grows the mounted ext4 to fill the device.
  if (ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
    return fail("cannot grow " + file + ": " + strerror(errno));
  }
  if (!LoopDevice::refreshCapacity(loop.get(), &error)) return fail(error);
  return runTool({systemTool("resize2fs"), device}, "Resizing");
}

// An image that is not compressed needs nothing and succeeds without touching the log. Otherwise
// the mounted working copy is packed into a new squashfs beside the old .dmg.
bool DiskImageManager::compress(const Image& image) {
  if (!image.compressed) return true;
  begin();
  std::string error;
  if (!validName(image.name)) return fail("not a disk image name: " + image.name);
  FileDescriptor dir;
  *dir.out() = openFolder(image.folderPath, &error);
  if (dir.get() < 0) return fail(error);
  FileDescriptor working;
  *working.out() = openImageFile(dir.get(), image.name + kReadWriteExtension, O_RDONLY, &error);
  if (working.get() < 0) return fail(error);
  std::string mountPoint = mountPointOfFile(working.get());
  if (mountPoint.empty()) return fail(image.name + kReadWriteExtension + " is not mounted");
  // Written beside the old compressed image and put in its place only when complete.
  std::string temporary = ".tdm-tmp-" + randomSuffix();
  FileDescriptor out;
  *out.out() = openat(dir.get(), temporary.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.get() < 0) return fail("create(" + temporary + "): " + strerror(errno));
  // -noappend makes the file hold only this copy, compressed with zstd. fsync makes the data
  // durable before the rename can put it in the .dmg's place.
  bool made = runTool({systemTool("mksquashfs"), mountPoint, "/dev/fd/3", "-noappend", "-comp",
                       "zstd", "-quiet", "-no-progress"},
                      "Compressing", out.get()) &&
              fsync(out.get()) == 0;
  // renameat replaces the old .dmg in one step, so the folder holds either the old image or the
  // new one. Syncing the folder records the rename.
  if (made && renameat(dir.get(), temporary.c_str(), dir.get(),
                       (image.name + kCompressedExtension).c_str()) == 0) {
    fsync(dir.get());
    return true;
  }
  // After any failure of the tool, the fsync or the rename, the temporary file is removed and the
  // old .dmg stays.
  unlinkat(dir.get(), temporary.c_str(), 0);
  return fail("cannot make " + image.name + kCompressedExtension);
}

}  // namespace tdm
