// Appends one part of a file split over several media to the file being reassembled in the right
// folder. A part covers [offset, offset + length) of the data fork followed by the resource fork;
// only the last part counts as a copy.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTPARTANDRENAME_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTPARTANDRENAME_H_

#include <string>

#include "engine/actions/KWRObjectActionCopyRightAndRename.h"

class KWRObjectActionCopyRightPartAndRename : public KWRObjectActionCopyRightAndRename {
 public:
  KWRObjectActionCopyRightPartAndRename(KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder,
                                        std::string name, uint64_t partLength, uint64_t partOffset,
                                        uint64_t dataForkSize, uint64_t rsrcForkSize);

  uint64_t partLength() const { return partLength_; }
  uint64_t partOffset() const { return partOffset_; }
  // True when the part reaches the end of the file.
  bool isLastPart() const;

  uint64_t sizeToCopy() override;
  uint64_t spaceToCopy() override;
  uint64_t displayedSizeToCopy() override;
  uint64_t displayedSizeCopied() override;
  bool isSplitted() override;
  void itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                        std::atomic<uint32_t>** counter) override;
  void internalRun() override;

 private:
  uint64_t partLength_;
  uint64_t partOffset_;
  uint64_t dataForkSize_;
  uint64_t rsrcForkSize_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYRIGHTPARTANDRENAME_H_
