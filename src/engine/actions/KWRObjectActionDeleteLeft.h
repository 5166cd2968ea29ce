// Deletes the left item: a file, or an empty folder in the subclasses.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETELEFT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETELEFT_H_

#include <string>

#include "engine/actions/KWRObjectActionDeleteBase.h"

// Left counterpart of the right deletion: the base gets the item as its left object and null as
// its right.
class KWRObjectActionDeleteLeft : public KWRObjectActionDeleteBase {
 public:
  explicit KWRObjectActionDeleteLeft(KWRFSObjectInfo* item);

  int getTypeId() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  int weight() override;
  // Always false: the change lands on the left side.
  bool isToRight() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;

 protected:
  // Gives the left object, the one this action removes.
  KWRFSObjectInfo* deletedItem() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETELEFT_H_
