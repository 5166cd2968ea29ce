// A difference the engine cannot settle by itself: a synchronisation conflict or an error met
// while comparing. It carries that error and offers the user alternative actions in the
// preview; the tag chooses one (0 leaves the item alone and reports the error, n >= 1 runs the
// n-th alternative).
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUNKNOWN_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUNKNOWN_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/actions/KWRObjectAction.h"

class KWRObjectActionUnknown : public KWRObjectAction {
 public:
  // Takes ownership of error (may be null). A fatal error is raised again at once: a fatal
  // error never becomes an unknown action.
  KWRObjectActionUnknown(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                         KWRCopyObjectException* error);
  ~KWRObjectActionUnknown() override;

  // The alternative the tag selects, or null with tag 0 (or a tag beyond the alternatives).
  KWRObjectAction* trueAction();
  // The number of alternatives offered besides the unknown action itself.
  size_t alternativeCount();

  int getTypeId() override;
  bool shouldCountInStats() override;
  std::string copyDisplayedMessage() override;
  std::string getActionAttributedStringFileName() override;
  // With an alternative chosen, the sizes and side are the alternative's.
  uint64_t sizeDeleted() override;
  uint64_t sizeCopied() override;
  uint64_t sizeToCopy() override;
  uint64_t spaceToCopy() override;
  uint64_t spaceFreed() override;
  bool isDelete() override;
  bool isToRight() override;
  bool isThisActionDoneOnDirectories() override;
  bool canHandleStop() const override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  // "OtherPossibleActions" lists this action (tag 0) and the preview of each alternative with
  // its tag.
  tdm::Dictionary copyPreviewPropertyListValue() override;
  // Tag 0: records the carried error. Tag n: runs alternative n and records its error.
  void run() override;
  // Raises the carried error, or 12000 when there is none.
  void internalRun() override;

 private:
  // Built once, on the first request; the preview thread and the copy thread may both ask.
  void buildAlternatives();
  // Adds what make() gives; an alternative whose construction fails is not offered.
  void addAlternative(const std::function<KWRObjectAction*()>& make);

  std::once_flag alternativesBuilt_;
  // Alternative n is element n - 1.
  std::vector<std::unique_ptr<KWRObjectAction>> alternatives_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUNKNOWN_H_
