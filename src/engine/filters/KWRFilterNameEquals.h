// Items whose name is a given name. Names are compared case-sensitively, character for
// character; a precomposed and a decomposed spelling of one character are the same character.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEEQUALS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEEQUALS_H_

#include <string>
#include "engine/filters/KWRFilter.h"

class KWRFilterNameEquals : public KWRFilter {
 public:
  explicit KWRFilterNameEquals(std::string name) : name_(std::move(name)) {}
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  const std::string& parameter() const { return name_; }

 private:
  std::string name_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERNAMEEQUALS_H_
