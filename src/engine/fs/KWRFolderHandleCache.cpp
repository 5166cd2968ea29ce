/*
 * Keeps open folder handles, keyed by object address, in a mutex-guarded least-recently-used
 * cache: a list ordered most recent first, plus a map from key to list node. find and insert move
 * the touched entry to the front. insert and TEST_setCapacity trim the tail beyond capacity.
 * Evicted or forgotten handles are released only after the lock is dropped.
 */
#include "engine/fs/KWRFolderHandleCache.h"

#include <algorithm>

#include "platform/FileOps.h"

KWRFolderHandleCache& KWRFolderHandleCache::shared() {
  static KWRFolderHandleCache cache;
  return cache;
}

KWRFolderHandleCache::KWRFolderHandleCache() {
  // Example: a raised limit of 1024 gives 256 handles, while a limit of 100 gives 25, clamped up
  // to 64.
  uint64_t limit = tdm::raiseOpenFileLimit(4 * kMaximumCapacity);
  ownCapacity_ =
      std::clamp<size_t>(static_cast<size_t>(limit / 4), kMinimumCapacity, kMaximumCapacity);
  capacity_ = ownCapacity_;
}

tdm::FolderHandle::Ref KWRFolderHandleCache::find(const void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void KWRFolderHandleCache::insert(const void* key, tdm::FolderHandle::Ref handle) {
  // Closed outside the lock: closing a descriptor can take a while on some volumes.
  std::list<Entry> evicted;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second->second = std::move(handle);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.emplace_front(key, std::move(handle));
  // List iterators survive splice, so the map can keep pointing at nodes as they move.
  entries_.emplace(key, order_.begin());
  trim(&evicted);
}

void KWRFolderHandleCache::forget(const void* key) {
  tdm::FolderHandle::Ref closed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  closed = std::move(it->second->second);
  order_.erase(it->second);
  entries_.erase(it);
}

void KWRFolderHandleCache::trim(std::list<Entry>* evicted) {
  while (order_.size() > capacity_) {
    entries_.erase(order_.back().first);
    // The map entry goes first, while the back node's key is still reachable; splice then moves
    // the node without copying.
    evicted->splice(evicted->begin(), order_, std::prev(order_.end()));
  }
}

size_t KWRFolderHandleCache::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

size_t KWRFolderHandleCache::capacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

void KWRFolderHandleCache::TEST_setCapacity(size_t capacity) {
  std::list<Entry> evicted;
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = capacity == 0 ? ownCapacity_ : capacity;
  trim(&evicted);
}
