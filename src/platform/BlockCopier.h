// Copies a whole file system from one block device to another, reading only the blocks the
// file system uses (its own allocation bitmaps, through e2image for ext2/3/4 and xfs_copy for
// xfs), then gives the copy a new UUID so that both can be mounted at once, and lets an ext
// copy fill a larger destination.
//
// The destination must not be mounted (nor any partition of it) and must be at least as large
// as the source. A mounted source is frozen while it is read, so that what is copied is one
// consistent state of it. File systems without a used-block reader here are refused.
#ifndef TIDEMARK_PLATFORM_BLOCKCOPIER_H_
#define TIDEMARK_PLATFORM_BLOCKCOPIER_H_

#include <cstdint>
#include <functional>
#include <string>

namespace tdm {

struct BlockCopyRequest {
  std::string source;       // a block device
  std::string destination;  // a block device
  // The fraction done (0-1), as the copy goes.
  std::function<void(double)> progress;
  std::function<bool()> shouldStop;
  double timeLimitSeconds = 24 * 3600;
};

struct BlockCopyResult {
  bool copied = false;
  bool stopped = false;
  std::string fsType;
  std::string reason;  // why it failed
  std::string output;  // the tools' output
};

BlockCopyResult copyUsedBlocks(const BlockCopyRequest& request);

// Keeps a block device open (and so a loop device attached) while the object lives.
class DeviceHold {
 public:
  explicit DeviceHold(const std::string& device);
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

 private:
  int fd_;
};

// The block device mounted at a mount point, or "".
std::string deviceMountedAt(const std::string& mountPoint);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_BLOCKCOPIER_H_
