// A listed folder pair waiting to be compared by the compare thread of a preflight: both
// folders and their children, each child sorted in matching order (CompareKWRFSObjectInfo).
#ifndef TIDEMARK_ENGINE_COMPARE_COMPAREFOLDERTHREADQDATA_H_
#define TIDEMARK_ENGINE_COMPARE_COMPAREFOLDERTHREADQDATA_H_

#include <vector>

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

struct CompareFolderThreadQData {
  // Takes a reference on each folder; the loaders fill the children, one reference each. The
  // receiving folder is that of a walk of three trees (see BrowseFolderThreadQData).
  CompareFolderThreadQData(KWRFSObjectInfo* sourceFolder, KWRFSObjectInfo* destinationFolder,
                           KWRFSObjectInfo* receivingFolder = nullptr)
      : source(KWRObjectRef<KWRFSObjectInfo>::retained(sourceFolder)),
        destination(KWRObjectRef<KWRFSObjectInfo>::retained(destinationFolder)),
        receiving(KWRObjectRef<KWRFSObjectInfo>::retained(receivingFolder)) {}
  CompareFolderThreadQData(const CompareFolderThreadQData&) = delete;
  CompareFolderThreadQData& operator=(const CompareFolderThreadQData&) = delete;
  // Drops the references on both folders and on every child still in the lists.
  ~CompareFolderThreadQData() {
    for (KWRFSObjectInfo* child : sourceChildren)
      if (child) child->release();
    for (KWRFSObjectInfo* child : destinationChildren)
      if (child) child->release();
  }

  KWRObjectRef<KWRFSObjectInfo> source;
  KWRObjectRef<KWRFSObjectInfo> destination;
  KWRObjectRef<KWRFSObjectInfo> receiving;
  std::vector<KWRFSObjectInfo*> sourceChildren;
  std::vector<KWRFSObjectInfo*> destinationChildren;
};

#endif  // TIDEMARK_ENGINE_COMPARE_COMPAREFOLDERTHREADQDATA_H_
