#include "platform/ContentComparison.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "platform/ResultCodes.h"

namespace tdm {

namespace {

// Large enough to keep the disk streaming, small enough to sit on any thread's heap briefly.
constexpr size_t kChunk = 256 * 1024;

// Reads up to length bytes at offset, retrying short reads; the count read (less only at the
// end of the file), or -1 with errno set.
ssize_t readFully(int fd, char* buffer, size_t length, off_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

int32_t fileContentsEqual(int fdA, int fdB, bool* equal) {
  *equal = false;
  // Both are read once from start to end: tell the kernel so it reads ahead.
  posix_fadvise(fdA, 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(fdB, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<char[]> a(new char[kChunk]), b(new char[kChunk]);
  off_t offset = 0;
  for (;;) {
    ssize_t na = readFully(fdA, a.get(), kChunk, offset);
    if (na < 0) return resultCodeFromErrno(errno);
    ssize_t nb = readFully(fdB, b.get(), kChunk, offset);
    if (nb < 0) return resultCodeFromErrno(errno);
    if (na != nb || memcmp(a.get(), b.get(), static_cast<size_t>(na)) != 0) return kResultNoErr;
    if (static_cast<size_t>(na) < kChunk) break;
    offset += na;
  }
  *equal = true;
  return kResultNoErr;
}

}  // namespace tdm
