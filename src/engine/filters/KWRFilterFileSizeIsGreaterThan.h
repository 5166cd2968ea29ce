// Files larger than a size in bytes. A folder's size is 0.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEISGREATERTHAN_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEISGREATERTHAN_H_

#include <cstdint>
#include "engine/filters/KWRFilter.h"

class KWRFilterFileSizeIsGreaterThan : public KWRFilter {
 public:
  explicit KWRFilterFileSizeIsGreaterThan(uint64_t size) : size_(size) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool onlyFilerFiles() const override { return true; }

 private:
  uint64_t size_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEISGREATERTHAN_H_
