// Creates in the right folder a folder under a name of its own and, when there is a left folder,
// gives it the left folder's attributes.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRRIGHTANDRENAME_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRRIGHTANDRENAME_H_

#include <string>

#include "engine/actions/KWRObjectActionCreateDirRight.h"

class KWRObjectActionCreateDirRightAndRename : public KWRObjectActionCreateDirRight {
 public:
  KWRObjectActionCreateDirRightAndRename(KWRFSObjectInfo* source, KWRFSObjectInfo* parent,
                                         KWRFSObjectInfo* folder, std::string newName);

  const std::string& newName() const { return newName_; }
  // "destinationName" is the new name.
  tdm::Dictionary copyPropertyListValue() override;
  void internalRun() override;

 private:
  std::string newName_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATEDIRRIGHTANDRENAME_H_
