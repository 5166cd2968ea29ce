// A loop device attached to an open image file.
//
// Attaching uses LOOP_CONFIGURE with autoclear: the kernel detaches the device when its last
// user goes away (the last descriptor closed and the last mount unmounted), so a process that
// dies between attaching and mounting, or after unmounting, leaves no device behind. Tools are
// given the device's path, never the image file's, so nothing can swap the file under them.
// Attaching needs root.
#ifndef TIDEMARK_PLATFORM_LOOPDEVICE_H_
#define TIDEMARK_PLATFORM_LOOPDEVICE_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/FileDescriptor.h"

namespace tdm {

class LoopDevice {
 public:
  // Attaches the open regular file imageFd (kept open by the caller as long as it likes: the
  // device holds its own reference). Nullopt and a reason when no device could be attached.
  static std::optional<LoopDevice> attach(int imageFd, bool readOnly, std::string* error);

  LoopDevice(LoopDevice&&) = default;
  LoopDevice& operator=(LoopDevice&&) = default;

  // "/dev/loopN".
  const std::string& path() const { return path_; }
  // The open device; closing it (destroying this object) lets autoclear detach the device once
  // nothing has it mounted.
  int fd() const { return fd_->get(); }

  // The device and inode of the file behind a loop device, read from the device itself.
  struct Backing {
    dev_t device = 0;
    ino_t inode = 0;
  };
  static std::optional<Backing> backingOf(int loopFd);
  // Makes the device take the current size of its file (after the file grew).
  static bool refreshCapacity(int loopFd, std::string* error);

 private:
  LoopDevice() = default;
  std::string path_;
  std::unique_ptr<FileDescriptor> fd_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_LOOPDEVICE_H_
