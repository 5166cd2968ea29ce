// A local object that designates an item by a path below a root, whether or not it exists;
// the system filter uses it to name the items it excludes. The item is reached from the root's
// open folder, one real folder at a time (never through a link). Its parent folder object is
// made only when someone asks for it.
#ifndef TIDEMARK_ENGINE_FS_KWRVIRTUALLOCALFSOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRVIRTUALLOCALFSOBJECTINFO_H_

#include <string>

#include "engine/fs/KWRLocalFSObjectInfo.h"

class KWRVirtualLocalFSObjectInfo : public KWRLocalFSObjectInfo {
 public:
  // relativePath is taken below root; one leading and one trailing "/" are ignored. The object
  // is valid when the item exists, otherwise it only carries the name.
  KWRVirtualLocalFSObjectInfo(KWRFSObjectInfo* root, const std::string& relativePath);

  // The parent folder, made on first use (under a process-wide lock); null when that folder
  // does not exist.
  KWRFSObjectInfo* copyParent() override;

 protected:
  ~KWRVirtualLocalFSObjectInfo() override;

 private:
  KWRLocalFSObjectInfo* root_ = nullptr;
  // The parent's path below the root; empty when the root is the parent.
  std::string parentRelative_;
  bool parentPending_ = false;
  KWRFSObjectInfo* resolvedParent_ = nullptr;
};

#endif  // TIDEMARK_ENGINE_FS_KWRVIRTUALLOCALFSOBJECTINFO_H_
