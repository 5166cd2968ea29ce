// Stands for a folder that does not exist on one side of a comparison: a folder that always
// lists no children.
#ifndef TIDEMARK_ENGINE_FS_KWRVIRTUALEMPTYFOLDERFSOBJECT_H_
#define TIDEMARK_ENGINE_FS_KWRVIRTUALEMPTYFOLDERFSOBJECT_H_

#include <string>

#include "engine/fs/KWRFSObjectInfo.h"

class KWRVirtualEmptyFolderFSObject : public KWRFSObjectInfo {
 public:
  KWRVirtualEmptyFolderFSObject(std::string name, KWRFSObjectInfo* parent);

  void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool throwOnError,
                           bool* gotItems) override;
  KWRFSObjectInfo* copyVirtualSubItemWithName(const std::string& name) override;
  void refreshInfo() override {}
  tdm::Url copyURL() const override;
  bool isDirectory() const override { return true; }
  int getTypeID() const override { return kKWRTypeEmptyFolder; }

 protected:
  ~KWRVirtualEmptyFolderFSObject() override = default;
};

#endif  // TIDEMARK_ENGINE_FS_KWRVIRTUALEMPTYFOLDERFSOBJECT_H_
