// The open folders of the trees a run works on, shared by every thread. A folder object's handle
// is opened from its parent's when first needed and kept here while there is room; the least
// recently used are closed first and opened again (and checked to be the same folder) when
// needed again, so that a run over any number of folders holds a bounded number of descriptors.
// A handle in use stays open until its user lets it go. Roots keep their own handles.
#ifndef TIDEMARK_ENGINE_FS_KWRFOLDERHANDLECACHE_H_
#define TIDEMARK_ENGINE_FS_KWRFOLDERHANDLECACHE_H_

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/FolderHandle.h"

class KWRFolderHandleCache {
 public:
  // A quarter of the process's descriptors (the limit is raised where it can be), within these.
  static constexpr size_t kMinimumCapacity = 64;
  static constexpr size_t kMaximumCapacity = 4096;

  static KWRFolderHandleCache& shared();

  // The handle kept for the key, or null.
  tdm::FolderHandle::Ref find(const void* key);
  void insert(const void* key, tdm::FolderHandle::Ref handle);
  void forget(const void* key);

  size_t size();
  size_t capacity();
  // 0 restores the capacity the cache chose itself.
  void TEST_setCapacity(size_t capacity);

 private:
  using Entry = std::pair<const void*, tdm::FolderHandle::Ref>;

  KWRFolderHandleCache();
  void trim(std::list<Entry>* evicted);

  std::mutex mutex_;
  size_t ownCapacity_;
  size_t capacity_;
  // Most recently used first.
  std::list<Entry> order_;
  std::unordered_map<const void*, std::list<Entry>::iterator> entries_;
};

#endif  // TIDEMARK_ENGINE_FS_KWRFOLDERHANDLECACHE_H_
