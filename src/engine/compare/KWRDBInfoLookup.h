// Looking up synchronisation records. The comparison asks for the record of each item of a
// folder one after the other, so the record file of the last folder asked about is kept (one
// entry, for the whole process) and read again only when another folder is asked about or a
// record file is rewritten.
//
// Thread-safety: every look-up takes one process-wide lock, which also guards the cache.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRDBINFOLOOKUP_H_
#define TIDEMARK_ENGINE_COMPARE_KWRDBINFOLOOKUP_H_

#include "support/Value.h"

class KWRFSObjectInfo;
struct KWRDBInfo;

// Fills record from the record file of right's parent folder and tells whether the file has an
// entry for the item (left's name, or right's when left is null). right must be given; it may
// be an item that does not exist. A record file that cannot be read raises 2001, which ends the
// comparison. Without an entry the record is all zero.
bool KWRDBInfoGetForDirectory(KWRFSObjectInfo* left, KWRFSObjectInfo* right, KWRDBInfo* record);

// The dictionary of the folder's record file (null when it has none), through the cache.
tdm::Value _KWRDBInfoGetSyncDBForObjectInfo(KWRFSObjectInfo* folder);

// Forgets the cached record file; called whenever a record file is written.
void KWRDBInfoForgetCachedSyncDB();

#endif  // TIDEMARK_ENGINE_COMPARE_KWRDBINFOLOOKUP_H_
