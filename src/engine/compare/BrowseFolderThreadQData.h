// A folder pair waiting to be listed by the browse thread of a preflight.
#ifndef TIDEMARK_ENGINE_COMPARE_BROWSEFOLDERTHREADQDATA_H_
#define TIDEMARK_ENGINE_COMPARE_BROWSEFOLDERTHREADQDATA_H_

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

struct BrowseFolderThreadQData {
  // Takes a reference on each folder.
  BrowseFolderThreadQData(KWRFSObjectInfo* sourceFolder, KWRFSObjectInfo* destinationFolder)
      : source(KWRObjectRef<KWRFSObjectInfo>::retained(sourceFolder)),
        destination(KWRObjectRef<KWRFSObjectInfo>::retained(destinationFolder)) {}

  KWRObjectRef<KWRFSObjectInfo> source;
  KWRObjectRef<KWRFSObjectInfo> destination;
};

#endif  // TIDEMARK_ENGINE_COMPARE_BROWSEFOLDERTHREADQDATA_H_
