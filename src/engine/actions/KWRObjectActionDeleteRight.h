// Deletes the right item: a file, or an empty folder in the subclasses.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETERIGHT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETERIGHT_H_

#include <string>

#include "engine/actions/KWRObjectActionDeleteBase.h"

// Deletion of a single right item; the folder and recursive deletions derive from it and keep its
// deletedItem.
class KWRObjectActionDeleteRight : public KWRObjectActionDeleteBase {
 public:
  explicit KWRObjectActionDeleteRight(KWRFSObjectInfo* item);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  // 0 for a file; DeleteDirRight returns 1.
  int weight() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;

 protected:
  // Returns the right object; DeleteDirRight's cancel clears the scheduled flag on it.
  KWRFSObjectInfo* deletedItem() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETERIGHT_H_
