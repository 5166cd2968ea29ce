// Copies the left file into the right folder under another name.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTANDRENAME_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTANDRENAME_H_

#include <string>

#include "engine/actions/KWRObjectActionCopyRight.h"

// Keeps the construction of a plain right copy and changes only the name the copy gets when it
// runs.
class KWRObjectActionCopyRightAndRename : public KWRObjectActionCopyRight {
 public:
  KWRObjectActionCopyRightAndRename(KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder,
                                    std::string newName);

  const std::string& newName() const { return newName_; }
  void internalRun() override;

 private:
  // Taken by value and moved in; internalRun passes it as the name of the copy.
  std::string newName_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTANDRENAME_H_
