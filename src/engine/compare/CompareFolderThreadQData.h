// A listed folder pair waiting to be compared by the compare thread of a preflight: both
// folders and their children, each child sorted in matching order (CompareKWRFSObjectInfo).
#ifndef TIDEMARK_ENGINE_COMPARE_COMPAREFOLDERTHREADQDATA_H_
#define TIDEMARK_ENGINE_COMPARE_COMPAREFOLDERTHREADQDATA_H_

#include <vector>

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

struct CompareFolderThreadQData {
  // Takes a reference on each folder; the loaders fill the children, one reference each.
  CompareFolderThreadQData(KWRFSObjectInfo* sourceFolder, KWRFSObjectInfo* destinationFolder)
      : source(KWRObjectRef<KWRFSObjectInfo>::retained(sourceFolder)),
        destination(KWRObjectRef<KWRFSObjectInfo>::retained(destinationFolder)) {}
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
  std::vector<KWRFSObjectInfo*> sourceChildren;
  std::vector<KWRFSObjectInfo*> destinationChildren;
};

#endif  // TIDEMARK_ENGINE_COMPARE_COMPAREFOLDERTHREADQDATA_H_
