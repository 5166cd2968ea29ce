#include "platform/FileCopier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ResultCodes.h"

namespace tdm {

namespace {

constexpr size_t kDefaultChunk = 1 << 20;

bool copyFileRangeRefused(int err) {
  return err == EXDEV || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS;
}

}  // namespace

FileCopier::FileCopier(char* buffer, size_t bufferSize) : buffer_(buffer), bufferSize_(bufferSize) {
  if (buffer_ == nullptr || bufferSize_ == 0) {
    buffer_ = nullptr;
    if (bufferSize_ == 0) bufferSize_ = kDefaultChunk;
  }
}

void FileCopier::setHooks(ProceedFn proceed, ChunkFn chunkDone) {
  proceed_ = std::move(proceed);
  chunkDone_ = std::move(chunkDone);
}

int32_t FileCopier::copy(int in, int out, uint64_t length, const OpenFileShape* inShape) {
  usedReadWrite_ = false;
  useCopyFileRange_ = true;
  OpenFileShape shape;
  if (inShape != nullptr) {
    shape = *inShape;
  } else {
    struct stat st;
    if (fstat(in, &st) != 0) return resultCodeFromErrno(errno);
    shape.size = static_cast<uint64_t>(st.st_size);
    shape.allocatedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
  }
  if (length == kWholeFile) length = shape.size;
  if (length == 0) return kResultNoErr;
  // A file of one chunk is left to the kernel's own handling of pages used once: telling it
  // about every small file drains the page lists of every processor each time, which doubled
  // the time of copying many small files.
  dropPages_ = uncached_ && length > bufferSize_;
  // Fewer blocks than bytes: the source may have holes, which are found and kept.
  bool mayHaveHoles = shape.allocatedBytes < length;
  if (mayHaveHoles) {
    if (ftruncate(out, static_cast<off_t>(length)) != 0) return resultCodeFromErrno(errno);
  } else if (length > bufferSize_) {
    // A file of one chunk gains nothing from reserving: its one write reserves the space.
    if (fallocate(out, 0, 0, static_cast<off_t>(length)) != 0) {
      int err = errno;
      if (err != ENOSPC && err != EOPNOTSUPP) return resultCodeFromErrno(err);
      // No room (the copy then fails where it runs out) or no reservation on this volume.
      if (ftruncate(out, static_cast<off_t>(length)) != 0) return resultCodeFromErrno(errno);
    }
  }
  if (!mayHaveHoles) {
    // Reserved or written, the file ends up exactly length bytes long.
    return copyRange(in, out, 0, length);
  }
  uint64_t offset = 0;
  while (offset < length) {
    off_t data = lseek(in, static_cast<off_t>(offset), SEEK_DATA);
    off_t hole;
    if (data < 0) {
      if (errno == ENXIO) {
        data = static_cast<off_t>(length);  // nothing but a hole up to the end
      } else {
        data = static_cast<off_t>(offset);  // holes cannot be found here: copy everything
      }
    }
    uint64_t dataStart = std::min<uint64_t>(static_cast<uint64_t>(data), length);
    if (dataStart > offset && chunkDone_) chunkDone_(dataStart - offset);
    if (dataStart >= length) break;
    hole = lseek(in, static_cast<off_t>(dataStart), SEEK_HOLE);
    uint64_t dataEnd = hole < 0 ? length : std::min<uint64_t>(static_cast<uint64_t>(hole), length);
    if (dataEnd <= dataStart) dataEnd = length;
    int32_t status = copyRange(in, out, dataStart, dataEnd);
    if (status != kResultNoErr) return status;
    offset = dataEnd;
  }
  return kResultNoErr;
}

int32_t FileCopier::copySequential(int in, int out, uint64_t length) {
  if (buffer_ == nullptr) {
    ownBuffer_ = std::make_unique<char[]>(bufferSize_);
    buffer_ = ownBuffer_.get();
  }
  off_t inStart = lseek(in, 0, SEEK_CUR);
  off_t outStart = lseek(out, 0, SEEK_CUR);
  uint64_t remaining = length;
  while (remaining > 0) {
    if (proceed_ && !proceed_()) return kResultInterrupted;
    ssize_t got =
        read(in, buffer_, static_cast<size_t>(std::min<uint64_t>(bufferSize_, remaining)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return resultCodeFromErrno(errno);
    }
    if (got == 0) return kResultEndOfFile;
    for (ssize_t written = 0; written < got;) {
      ssize_t w = write(out, buffer_ + written, static_cast<size_t>(got - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return resultCodeFromErrno(errno);
      }
      written += w;
    }
    remaining -= static_cast<uint64_t>(got);
    if (chunkDone_) chunkDone_(static_cast<uint64_t>(got));
  }
  if (uncached_ && inStart >= 0 && outStart >= 0) {
    posix_fadvise(in, inStart, static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    posix_fadvise(out, outStart, static_cast<off_t>(length), POSIX_FADV_DONTNEED);
  }
  return kResultNoErr;
}

int32_t FileCopier::copyRange(int in, int out, uint64_t offset, uint64_t end) {
  while (offset < end) {
    if (proceed_ && !proceed_()) return kResultInterrupted;
    size_t size = static_cast<size_t>(std::min<uint64_t>(bufferSize_, end - offset));
    int32_t status = copyChunk(in, out, offset, size);
    if (status != kResultNoErr) return status;
    if (dropPages_) {
      posix_fadvise(in, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
      posix_fadvise(out, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
    }
    offset += size;
    if (chunkDone_) chunkDone_(size);
  }
  return kResultNoErr;
}

int32_t FileCopier::copyChunk(int in, int out, uint64_t offset, size_t size) {
  size_t done = 0;
  while (done < size && useCopyFileRange_) {
    loff_t inOffset = static_cast<loff_t>(offset + done);
    loff_t outOffset = inOffset;
    ssize_t n = copy_file_range(in, &inOffset, out, &outOffset, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return kResultEndOfFile;
    if (errno == EINTR) continue;
    // A refusal before anything of the chunk went through switches to read and write for the
    // rest of the file.
    if (!copyFileRangeRefused(errno)) return resultCodeFromErrno(errno);
    useCopyFileRange_ = false;
  }
  if (done < size) usedReadWrite_ = true;
  if (done < size && buffer_ == nullptr) {
    // Made only when the kernel refuses to copy by itself.
    ownBuffer_ = std::make_unique<char[]>(bufferSize_);
    buffer_ = ownBuffer_.get();
  }
  while (done < size) {
    ssize_t got =
        pread(in, buffer_, std::min(bufferSize_, size - done), static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return resultCodeFromErrno(errno);
    }
    if (got == 0) return kResultEndOfFile;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      ssize_t w = pwrite(out, buffer_ + written, static_cast<size_t>(got) - written,
                         static_cast<off_t>(offset + done + written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return resultCodeFromErrno(errno);
      }
      written += static_cast<size_t>(w);
    }
    done += written;
  }
  return kResultNoErr;
}

}  // namespace tdm
