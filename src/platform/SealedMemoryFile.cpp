/*
 * Hands bytes over through an anonymous memory file that is sealed once written, and reads such a
 * descriptor, or a pipe, back up to a size limit. create returns a descriptor the caller owns, or
 * -1 with a reason. readAll fills bytes until end of file and fails on a read error or on passing
 * the limit.
 */
#include "platform/SealedMemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "support/FileUtil.h"

namespace tdm {

namespace {

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

}  // namespace

int SealedMemoryFile::create(const std::string& name, const std::string& bytes,
                             std::string* error) {
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    setError(error, describeErrno("memfd_create", name, errno));
    return -1;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero would loop forever, so it is reported as EIO.
    if (n <= 0) {
      setError(error, describeErrno("write", name, n < 0 ? errno : EIO));
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // F_SEAL_SEAL comes in the same call, so no further seals can be added by anyone holding the
  // descriptor. From here on, writes, growth and shrinking are refused.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    setError(error, describeErrno("fcntl(F_ADD_SEALS)", name, errno));
    close(fd);
    return -1;
  }
  return fd;
}

bool SealedMemoryFile::readAll(int fd, size_t limit, std::string* bytes, std::string* error) {
  bytes->clear();
  std::string what = "descriptor " + std::to_string(fd);
  // A file is read from its start whatever its offset; a pipe from where it is.
  bool positioned = lseek(fd, 0, SEEK_SET) == 0;
  off_t offset = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n =
        positioned ? pread(fd, buffer, sizeof buffer, offset) : read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setError(error, describeErrno("read", what, errno));
      return false;
    }
    if (n == 0) return true;
    offset += n;
    bytes->append(buffer, static_cast<size_t>(n));
    // The limit is checked after appending, so up to one buffer (64 KiB) past it is read before
    // the call fails.
    if (bytes->size() > limit) {
      setError(error, what + ": more than " + std::to_string(limit) + " bytes");
      return false;
    }
  }
}

}  // namespace tdm
