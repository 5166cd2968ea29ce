// A saved search given as separate conditions, all of which must hold. Same-named files are
// met from the oldest to the most recently modified, so that with "keep the first only" the
// oldest is kept (the query-string kind keeps the newest).
#ifndef TIDEMARK_ENGINE_FS_KWRMUTABLEMDOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRMUTABLEMDOBJECTINFO_H_

#include <string>
#include <vector>

#include "engine/fs/KWRMDObjectInfo.h"

class KWRMutableMDObjectInfo : public KWRMDObjectInfo {
 public:
  KWRMutableMDObjectInfo(std::vector<std::string> predicates, std::vector<std::string> scopes,
                         KWRMDObjectInfoConflictOptions conflictOption);

  void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool throwOnError,
                           bool* gotItems) override;

 protected:
  ~KWRMutableMDObjectInfo() override = default;

 private:
  std::vector<std::string> predicates_;
};

#endif  // TIDEMARK_ENGINE_FS_KWRMUTABLEMDOBJECTINFO_H_
