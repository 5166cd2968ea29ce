// Reads a folder in batches of catalog records: getdents64 into a large buffer and one statx
// per entry relative to the folder's descriptor. The buffers belong to the calling thread and
// are reused for every folder it reads, so that a listing allocates nothing per item.
//
// A reader is used by one thread. Entries that vanish between the listing and their statx are
// left out.
#ifndef TIDEMARK_PLATFORM_DIRECTORYREADER_H_
#define TIDEMARK_PLATFORM_DIRECTORYREADER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/CatalogInfo.h"
#include "platform/FolderHandle.h"

namespace tdm {

class DirectoryReader {
 public:
  static constexpr size_t kBatchSize = 80;

  DirectoryReader();
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Starts reading the open folder (kept open while the reader is used). Returns 0 or a result
  // code (kResultAccessDenied for a folder that may not be read).
  int32_t open(FolderHandle::Ref folder, uint32_t bitmap);

  // Reads up to kBatchSize items. Returns 0 when more may follow, kResultNoMoreItems with the
  // last (possibly empty) batch, or a result code for a failure (count then tells how many
  // items of the batch were read before it).
  int32_t readBatch(size_t* count);
  // Items of the last batch; valid until the next readBatch.
  const CatalogInfo& info(size_t index) const;
  std::string_view name(size_t index) const;

  // Called after each block of names is listed and before those entries are examined.
  static void TEST_setAfterListingHook(std::function<void()> hook);

  // The per-thread storage of listings (defined in the source).
  struct Buffers;

 private:
  Buffers* buffers_;
  bool ownsBuffers_;
  FolderHandle::Ref folder_;
  // The descriptor whose position the listing moves: the folder's own on its first listing,
  // else one opened for this reader.
  int fd_ = -1;
  bool ownsFd_ = false;
  uint32_t bitmap_ = 0;
  uint32_t euid_ = 0;
  size_t position_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_DIRECTORYREADER_H_
