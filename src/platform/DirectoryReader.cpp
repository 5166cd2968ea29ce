/*
 * Lists a folder with getdents64 into a large buffer and fills one catalog record per entry
 * through readCatalogInfoAt, up to kBatchSize per call. A reader borrows its thread's Buffers
 * unless another reader on the thread holds them, in which case it allocates its own. open picks
 * the descriptor to list through, and readBatch refills the listing whenever it is used up,
 * skipping dot entries, overlong names and entries gone since listing. info and name index into
 * the last batch.
 */
#include "platform/DirectoryReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/ProcessIdentity.h"
#include "platform/ResultCodes.h"

namespace tdm {

struct DirectoryReader::Buffers {
  // Large enough for several thousand entries per call, so that big folders need few calls.
  static constexpr size_t kListingSize = 256 * 1024;
  // 8-byte alignment lets each getdents64 record, whose length keeps the next one 8-aligned, be
  // read through LinuxDirent64 with its 64-bit fields.
  alignas(8) char listing[kListingSize];
  CatalogInfo infos[kBatchSize];
  // Names are stored without a terminator: 256 bytes hold up to 255 characters, and longer names
  // are skipped when read.
  char names[kBatchSize][256];
  uint16_t nameLengths[kBatchSize];
  bool inUse = false;
};

namespace {

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

std::function<void()>& afterListingHook() {
  static std::function<void()> hook;
  return hook;
}

thread_local std::unique_ptr<DirectoryReader::Buffers> tThreadBuffers;

}  // namespace

void DirectoryReader::TEST_setAfterListingHook(std::function<void()> hook) {
  afterListingHook() = std::move(hook);
}

DirectoryReader::DirectoryReader() {
  if (!tThreadBuffers) tThreadBuffers = std::make_unique<Buffers>();
  // A reader opened while another one of this thread is still reading gets its own buffers.
  ownsBuffers_ = tThreadBuffers->inUse;
  buffers_ = ownsBuffers_ ? new Buffers : tThreadBuffers.get();
  buffers_->inUse = true;
}

DirectoryReader::~DirectoryReader() {
  if (ownsFd_) close(fd_);
  buffers_->inUse = false;
  if (ownsBuffers_) delete buffers_;
}

int32_t DirectoryReader::open(FolderHandle::Ref folder, uint32_t bitmap) {
  if (ownsFd_) close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  folder_ = std::move(folder);
  if (!folder_->readable()) return kResultAccessDenied;
  // exchange returns the old flag. The first reader of a handle lists through the handle's own
  // descriptor. Later readers open "." anew, because the shared descriptor's position has already
  // been moved past entries.
  if (folder_->listed_.exchange(true)) {
    fd_ = openat(folder_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return resultCodeFromErrno(errno);
    ownsFd_ = true;
  } else {
    fd_ = folder_->fd();
  }
  bitmap_ = bitmap;
  euid_ = effectiveUserID();
  position_ = end_ = 0;
  atEnd_ = false;
  return kResultNoErr;
}

int32_t DirectoryReader::readBatch(size_t* count) {
  *count = 0;
  if (fd_ < 0) return kResultParamErr;
  Buffers& b = *buffers_;
  while (*count < kBatchSize) {
    if (position_ >= end_) {
      if (atEnd_) return kResultNoMoreItems;
      long n = syscall(SYS_getdents64, fd_, b.listing, Buffers::kListingSize);
      if (n < 0) return resultCodeFromErrno(errno);
      if (n == 0) {
        atEnd_ = true;
        return kResultNoMoreItems;
      }
      position_ = 0;
      end_ = static_cast<size_t>(n);
      if (afterListingHook()) afterListingHook()();
    }
    const auto* entry = reinterpret_cast<const LinuxDirent64*>(b.listing + position_);
    position_ += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    size_t length = strnlen(name, sizeof(b.names[0]));
    if (length >= sizeof(b.names[0])) continue;
    int32_t status = readCatalogInfoAt(*folder_, name, bitmap_, &b.infos[*count], euid_);
    if (status == kResultFileNotFound) continue;  // removed since it was listed
    // The items placed before the failure stay readable, and count says how many there are.
    if (status != kResultNoErr) return status;
    memcpy(b.names[*count], name, length);
    b.nameLengths[*count] = static_cast<uint16_t>(length);
    ++*count;
  }
  // A full batch returns 0 even at the end of the listing, and the next call then reports
  // kResultNoMoreItems with an empty batch.
  return kResultNoErr;
}

const CatalogInfo& DirectoryReader::info(size_t index) const {
  return buffers_->infos[index];
}

std::string_view DirectoryReader::name(size_t index) const {
  return std::string_view(buffers_->names[index], buffers_->nameLengths[index]);
}

}  // namespace tdm
