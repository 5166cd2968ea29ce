/*
 * Attaches an image file to a free loop device through /dev/loop-control and LOOP_CONFIGURE, and
 * asks again when another process claims that device first. Separate ioctl helpers read the
 * backing file of a device and make a device take its file's current size. Errors come back as
 * text through an optional out-parameter.
 */
#include "platform/LoopDevice.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Another process may take the free device between asking for it and configuring it: ask again.
constexpr int kAttachAttempts = 16;

std::string describe(const char* what, const std::string& path, int err) {
  return std::string(what) + "(" + path + "): " + strerror(err);
}

}  // namespace

namespace tdm {

std::optional<LoopDevice> LoopDevice::attach(int imageFd, bool readOnly, std::string* error) {
  struct stat st;
  // Only a regular file may back the device; anything else is refused before loop-control is
  // opened.
  if (fstat(imageFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = "a disk image must be a regular file";
    return std::nullopt;
  }
  FileDescriptor control;
  *control.out() = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control.get() < 0) {
    if (error != nullptr) *error = describe("open", "/dev/loop-control", errno);
    return std::nullopt;
  }
  int lastErr = 0;
  for (int attempt = 0; attempt < kAttachAttempts; attempt++) {
    // The returned number N names /dev/loopN; a failure here ends the attach instead of retrying.
    int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) {
      if (error != nullptr) *error = describe("LOOP_CTL_GET_FREE", "/dev/loop-control", errno);
      return std::nullopt;
    }
    std::string path = "/dev/loop" + std::to_string(number);
    auto fd = std::make_unique<FileDescriptor>();
    *fd->out() = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd->get() < 0) {
      lastErr = errno;
      continue;
    }
    struct loop_config config;
    memset(&config, 0, sizeof config);
    config.fd = static_cast<uint32_t>(imageFd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
    // EBUSY means another process configured this device between the request and the configure, so
    // the loop asks for a fresh number; any other error ends the attach.
    if (ioctl(fd->get(), LOOP_CONFIGURE, &config) != 0) {
      lastErr = errno;
      if (lastErr == EBUSY) continue;
      if (error != nullptr) *error = describe("LOOP_CONFIGURE", path, lastErr);
      return std::nullopt;
    }
    // The open descriptor moves into the result, so autoclear does not detach the device while the
    // LoopDevice lives.
    LoopDevice device;
    device.path_ = std::move(path);
    device.fd_ = std::move(fd);
    return device;
  }
  // All kAttachAttempts tries failed; the message carries the errno of the last failed open or
  // configure.
  if (error != nullptr) *error = describe("attach", "a free loop device", lastErr);
  return std::nullopt;
}

std::optional<LoopDevice::Backing> LoopDevice::backingOf(int loopFd) {
  struct loop_info64 info;
  memset(&info, 0, sizeof info);
  if (ioctl(loopFd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
  // lo_device and lo_inode identify the backing file as the device reports it.
  return Backing{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
}

bool LoopDevice::refreshCapacity(int loopFd, std::string* error) {
  if (ioctl(loopFd, LOOP_SET_CAPACITY, 0) == 0) return true;
  if (error != nullptr) *error = std::string("LOOP_SET_CAPACITY: ") + strerror(errno);
  return false;
}

}  // namespace tdm
