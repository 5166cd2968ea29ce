// Disk images on Linux: a read-write image is a sparse file holding ext4, attached to a loop
// device and mounted; it grows (the file, then the file system with resize2fs, while mounted)
// when a run needs room. A compressed image is a read-only squashfs (zstd) made from the
// mounted working copy, which stays beside it for the next run.
//
// Image files are opened by name inside their folder without following links and must be
// regular files of this user that nobody else can write: the tools then work on the loop
// device, never on the file's path, so nothing can make them format or read another file, and
// the kernel never mounts a file system someone else could have crafted.
#ifndef TIDEMARK_PLATFORM_DISKIMAGEMANAGER_H_
#define TIDEMARK_PLATFORM_DISKIMAGEMANAGER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/VolumeMounts.h"
#include "support/KWRHDIUtilities.h"

namespace tdm {

struct ToolResult;

class DiskImageManager : public KWRHDIUtilities {
 public:
  struct Options {
    // The size of a new image; 0: the room left on the volume that holds it (the file is
    // sparse: it takes only what its contents need). It grows from there as runs need.
    uint64_t initialBytes = 0;
    // Where images are mounted; paths::volumeMountsFolder() when empty.
    std::string mountsFolder;
    double toolTimeLimitSeconds = 6 * 3600;
  };

  DiskImageManager();
  explicit DiskImageManager(Options options);

  std::string mountReadOnly(const Image& image) override;
  std::string mountReadWrite(const Image& image) override;
  bool unmount(const Image& image) override;
  bool resize(const Image& image, uint64_t bytes) override;
  bool compress(const Image& image) override;
  void forceStopTask() override { stop_.store(true); }
  void setStopCheck(std::function<bool()> check) override;
  std::string lastLogs() const override;

  // Keeps the image's mounts after this process (the script asks to leave it mounted).
  void keepMounted(const Image& image);
  VolumeMounts& mounts() { return mounts_; }

 private:
  // Where a file of the image is mounted now (by anyone), or "".
  std::string mountPointOfFile(int fileFd) const;
  std::string mountFile(int fileFd, const Image& image, const char* fsType, bool readOnly);
  bool runTool(std::vector<std::string> argv, const std::string& status, int passedFd = -1);
  void begin();
  bool fail(const std::string& reason);
  void postStatus(const std::string& message, bool indeterminate);

  Options options_;
  VolumeMounts mounts_;
  std::atomic<bool> stop_{false};
  std::mutex stopCheckMutex_;
  std::function<bool()> stopCheck_;
  mutable std::mutex logsMutex_;
  std::string logs_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_DISKIMAGEMANAGER_H_
