// A folder pair waiting to be listed by the browse thread of a preflight.
#ifndef TIDEMARK_ENGINE_COMPARE_BROWSEFOLDERTHREADQDATA_H_
#define TIDEMARK_ENGINE_COMPARE_BROWSEFOLDERTHREADQDATA_H_

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

struct BrowseFolderThreadQData {
  // Takes a reference on each folder. A walk of three trees (versioned backups) also names the
  // folder that receives the items; the destination is then the folder they are compared with.
  BrowseFolderThreadQData(KWRFSObjectInfo* sourceFolder, KWRFSObjectInfo* destinationFolder,
                          KWRFSObjectInfo* receivingFolder = nullptr)
      : source(KWRObjectRef<KWRFSObjectInfo>::retained(sourceFolder)),
        destination(KWRObjectRef<KWRFSObjectInfo>::retained(destinationFolder)),
        receiving(KWRObjectRef<KWRFSObjectInfo>::retained(receivingFolder)) {}

  KWRObjectRef<KWRFSObjectInfo> source;
  KWRObjectRef<KWRFSObjectInfo> destination;
  KWRObjectRef<KWRFSObjectInfo> receiving;
};

#endif  // TIDEMARK_ENGINE_COMPARE_BROWSEFOLDERTHREADQDATA_H_
