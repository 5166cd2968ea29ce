// The comparison of a block-copy run: nothing is compared or listed; the whole volume is
// copied by one action (KWRASRBlockCopyCopyAction), which this puts in the run's queue so that
// the copy phase, its progress, pause and stop work as in every other run.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPERFORMASRBLOCKCOPYPREFLIGHT_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPERFORMASRBLOCKCOPYPREFLIGHT_H_

#include "engine/compare/KWRPreflight.h"

class KWRPerformASRBlockCopyPreflight : public KWRPreflight {
 public:
  using KWRPreflight::KWRPreflight;

  // Starts the (idle) threads and queues the one action.
  int run() override;

 protected:
  void browse(BrowseFolderThreadQData*) override {}
  void compare(CompareFolderThreadQData*) override {}
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPERFORMASRBLOCKCOPYPREFLIGHT_H_
