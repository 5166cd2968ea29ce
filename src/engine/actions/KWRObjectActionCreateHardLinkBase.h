// Base of the actions that make a new name for a file that already exists (or is planned by an
// earlier action) on the side being written, instead of copying its data again. The left object is
// the existing item, the right object the folder that receives the link.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKBASE_H_

#include <string>

#include "engine/actions/KWRObjectAction.h"

class KWRCopyObjectException;

class KWRObjectActionCreateHardLinkBase : public KWRObjectAction {
 public:
  // An empty name links under the existing item's own name.
  KWRObjectActionCreateHardLinkBase(KWRFSObjectInfo* existing, KWRFSObjectInfo* destinationFolder,
                                    std::string newName);

  const std::string& newName() const { return newName_; }
  // True for a link the destination cannot make for this file (it has as many names as its
  // file system allows, or it lies on another file system): the file is copied instead, so
  // that it is not missing from the copy.
  static bool copiesInsteadOfLinking(const KWRCopyObjectException& error);
  bool shouldCountInStats() override;
  std::string copyDisplayedMessage() override;
  // The existing item belongs to the side being written too.
  bool replaceLeftItemWithDatabase() override;
  void internalRun() override;

 private:
  std::string newName_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEHARDLINKBASE_H_
