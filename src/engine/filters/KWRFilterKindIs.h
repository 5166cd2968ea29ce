// Files (and packages) of a type: the item's type conforms to the given type identifier
// ("public.image" takes JPEG and PNG files alike).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDIS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDIS_H_

#include <string>
#include "engine/filters/KWRFilter.h"

class KWRFilterKindIs : public KWRFilter {
 public:
  explicit KWRFilterKindIs(std::string typeIdentifier) : type_(std::move(typeIdentifier)) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool onlyFilerFiles() const override { return true; }
  const std::string& parameter() const { return type_; }

 private:
  std::string type_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERKINDIS_H_
