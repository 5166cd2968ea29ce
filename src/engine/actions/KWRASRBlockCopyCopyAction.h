// Copies a whole volume onto another, block by block, reading only the blocks its file system
// uses (see tdm::copyUsedBlocks): the one action of a block-copy run. The destination volume is
// unmounted for the copy (a volume in use is refused, never unmounted lazily, since its cached
// writes would land on the copy) and mounted again where it was, holding the copy under a UUID
// of its own.
//
// Its size is the source's used space; its progress the fraction the tools report; it counts
// the source's files as created on the right. A stop or a skip ends the tools at once and is
// stored as the action's error (4002, 4001); a failure raises 14010 with the reason and the
// tools' output.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRASRBLOCKCOPYCOPYACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRASRBLOCKCOPYCOPYACTION_H_

#include <atomic>

#include "engine/actions/KWRObjectAction.h"

class KWRASRBlockCopyCopyAction : public KWRObjectAction {
 public:
  KWRASRBlockCopyCopyAction(KWRFSObjectInfo* sourceVolume, KWRFSObjectInfo* destinationVolume);

  int getTypeId() override { return 1100; }
  std::string copyDisplayedMessage() override;
  bool shouldCountInStats() override { return true; }
  uint64_t sizeToCopy() override { return sizeToCopy_; }
  uint64_t sizeCopied() override;
  bool canHandleStop() const override { return true; }
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  // Adds "NeedsTranslation", "Progression" (0-1) and "useProgression".
  tdm::Dictionary copyPropertyListValue() override;
  void internalRun() override;

  float progress() const { return progress_.load(); }

 private:
  std::atomic<float> progress_{0.0f};
  uint64_t sizeToCopy_ = 0;
  uint32_t numberOfFiles_ = 0;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRASRBLOCKCOPYCOPYACTION_H_
