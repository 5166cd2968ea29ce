// Base of the actions that create a folder on one side from a folder of the other side. The action
// keeps the object of the folder to be created; after the run it designates the new folder, so
// that the actions built on it (copies into the folder) find it.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEFOLDERBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEFOLDERBASE_H_

#include <string>

#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRObjectRef.h"

class KWRObjectActionCreateFolderBase : public KWRObjectAction {
 public:
  // folder may be null (an object for the new folder is then made when it is created). A
  // source folder that is a package makes the folder to be created a package too.
  KWRObjectActionCreateFolderBase(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                  KWRFSObjectInfo* folder, bool toRight);

  // The folder to be created, with a new reference; null when none.
  KWRFSObjectInfo* copyFolderToBeCreated();

  bool shouldCountInStats() override;
  // The size of an existing item with the folder's name on the side being created.
  uint64_t sizeDeleted() override;
  bool isThisActionDoneOnDirectories() override;

  // Creates a folder named like source in parent and gives it source's attributes.
  virtual void createFolder(KWRFSObjectInfo* source, KWRFSObjectInfo* parent);
  // Gives destination source's attributes; a destination that is not a folder is replaced by
  // a new folder.
  virtual void updateFolderInfo(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);

 protected:
  // Creates the folder under name in parent, keeping the object of the new folder.
  void createSubFolder(KWRFSObjectInfo* parent, const std::string& name);
  KWRFSObjectInfo* folder() { return folder_.get(); }

 private:
  KWRObjectRef<KWRFSObjectInfo> folder_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEFOLDERBASE_H_
