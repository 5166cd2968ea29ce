// Files smaller than a size in bytes.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEISLESSTHAN_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEISLESSTHAN_H_

#include <cstdint>
#include "engine/filters/KWRFilter.h"

class KWRFilterFileSizeIsLessThan : public KWRFilter {
 public:
  // The limit is stored as given, in bytes, with no rounding or unit conversion.
  explicit KWRFilterFileSizeIsLessThan(uint64_t size) : size_(size) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool onlyFilerFiles() const override { return true; }

 private:
  // Exclusive limit: a file of exactly this many bytes does not match, but one byte less does.
  uint64_t size_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERFILESIZEISLESSTHAN_H_
