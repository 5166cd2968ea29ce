// Files of about a size: within 1 % of it, bounds excluded (1000 takes 991 to 1009 bytes).
// Below 100 bytes the band is empty and no file matches.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEIS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEIS_H_

#include <cstdint>
#include "engine/filters/KWRFilter.h"

class KWRFilterFileSizeIs : public KWRFilter {
 public:
  explicit KWRFilterFileSizeIs(uint64_t size) : size_(size) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool onlyFilerFiles() const override { return true; }

 private:
  uint64_t size_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEIS_H_
