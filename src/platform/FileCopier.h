// Copies the data of one regular file into another, chunk by chunk, so that the caller can
// report progress and end the copy between chunks.
//
// The chunks go through copy_file_range (the kernel copies, or shares the blocks where the file
// system can); where the kernel refuses it (EXDEV, EOPNOTSUPP, EINVAL, ENOSYS) the rest is read
// and written through the caller's buffer. Holes of a sparse source stay holes. An "uncached"
// copy of a file larger than one chunk tells the kernel after every chunk that neither file's
// pages of that chunk will be needed again, so that a large copy does not push everything else
// out of the page cache.
//
// One copier is used by one thread at a time.
#ifndef TIDEMARK_PLATFORM_FILECOPIER_H_
#define TIDEMARK_PLATFORM_FILECOPIER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/FileOps.h"

namespace tdm {

class FileCopier {
 public:
  // Asked before every chunk; false ends the copy with kResultInterrupted.
  using ProceedFn = std::function<bool()>;
  // Told after every chunk how many bytes of the file it covered (holes included).
  using ChunkFn = std::function<void(uint64_t bytes)>;

  // buffer (of bufferSize bytes, borrowed) serves the read/write fallback; bufferSize is also
  // the chunk size (1 MiB when 0). Without a buffer the copier makes its own when it needs one.
  FileCopier(char* buffer, size_t bufferSize);
  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;

  void setUncached(bool uncached) { uncached_ = uncached; }
  void setHooks(ProceedFn proceed, ChunkFn chunkDone);

  // A length that stands for the whole file as it is when the copy starts.
  static constexpr uint64_t kWholeFile = UINT64_MAX;

  // Copies the first `length` bytes of `in` into `out`, an empty file opened for writing, at
  // the same offsets. Space is reserved up front for a source without holes; the destination
  // ends exactly `length` bytes long. Returns 0, kResultInterrupted, kResultEndOfFile when the
  // source ends early, or the result code of the failing call (kResultDiskFull on ENOSPC).
  // inShape: the source's shape as read just before (when it was opened), which the copy then
  // does not read again; null reads it.
  int32_t copy(int in, int out, uint64_t length, const OpenFileShape* inShape = nullptr);

  // Reads `length` bytes from the current position of `in` and writes them at the current
  // position of `out`, one buffer at a time, always with read and write. Returns as copy does.
  int32_t copySequential(int in, int out, uint64_t length);

  // True when the last copy used read and write for some of its chunks.
  bool usedReadWrite() const { return usedReadWrite_; }

 private:
  int32_t copyRange(int in, int out, uint64_t offset, uint64_t end);
  int32_t copyChunk(int in, int out, uint64_t offset, size_t size);

  char* buffer_;
  size_t bufferSize_;
  std::unique_ptr<char[]> ownBuffer_;
  bool uncached_ = false;
  bool dropPages_ = false;
  bool useCopyFileRange_ = true;
  bool usedReadWrite_ = false;
  ProceedFn proceed_;
  ChunkFn chunkDone_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILECOPIER_H_
