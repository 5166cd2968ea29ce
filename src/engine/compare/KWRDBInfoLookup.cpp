/*
 * Serves record look-ups through one process-wide cache holding a single folder and its record
 * file's dictionary, guarded by one mutex. Both look-up functions go through syncDBOf, which
 * returns the cached dictionary when the same folder is asked about again and otherwise reads the
 * folder's file. KWRDBInfoForgetCachedSyncDB empties the cache so the next call reads afresh.
 */
#include "engine/compare/KWRDBInfoLookup.h"

#include "engine/compare/KWRDBInfo.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/Mutex.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

struct LookupCache {
  tdm::Mutex mutex;
  ObjectRef folder GUARDED_BY(mutex);
  tdm::Value syncDB GUARDED_BY(mutex);
};

LookupCache& cache() {
  // Allocated on first use and never deleted.
  static LookupCache* shared = new LookupCache;
  return *shared;
}

tdm::Value syncDBOf(LookupCache& c, KWRFSObjectInfo* folder) EXCLUSIVE_LOCKS_REQUIRED(c.mutex) {
  if (c.folder && c.folder->isEqualTo(folder)) return c.syncDB;
  // The cache is cleared first, so a read that raises leaves it empty rather than holding the
  // previous folder.
  c.folder = ObjectRef();
  c.syncDB = tdm::Value();
  // Read before the folder is remembered: a file that cannot be read is read (and refused)
  // again at the next look-up.
  tdm::Value syncDB = folder->copySyncDB();
  c.folder = ObjectRef::retained(folder);
  c.syncDB = syncDB;
  return syncDB;
}

}  // namespace

bool KWRDBInfoGetForDirectory(KWRFSObjectInfo* left, KWRFSObjectInfo* right, KWRDBInfo* record) {
  *record = KWRDBInfo{};
  LookupCache& c = cache();
  tdm::MutexLock lock(&c.mutex);
  // Records live in right's parent folder. A missing or nonexistent parent gives false with an
  // all-zero record.
  ObjectRef folder = ObjectRef::adopt(right->copyParent());
  if (!folder || !folder->exists()) return false;
  tdm::Value syncDB = syncDBOf(c, folder.get());
  return KWRDBInfoLookUp(syncDB, left != nullptr ? left->name() : right->name(), record);
}

tdm::Value _KWRDBInfoGetSyncDBForObjectInfo(KWRFSObjectInfo* folder) {
  LookupCache& c = cache();
  tdm::MutexLock lock(&c.mutex);
  return syncDBOf(c, folder);
}

void KWRDBInfoForgetCachedSyncDB() {
  LookupCache& c = cache();
  tdm::MutexLock lock(&c.mutex);
  c.folder = ObjectRef();
  c.syncDB = tdm::Value();
}
