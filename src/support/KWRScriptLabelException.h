// Items with (condition 0) or without (4) the colour label `label` (0 none, 1-7).
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTLABELEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTLABELEXCEPTION_H_

#include <cstdint>

#include "support/KWRScriptExceptionEntry.h"

class KWRScriptLabelException : public KWRScriptExceptionEntry {
 public:
  KWRScriptLabelException() = default;
  KWRScriptLabelException(int64_t condition, int64_t label);

  // Readers take it as a signed 16-bit value.
  int64_t label() const { return label_; }

  std::string archiveClassName() const override { return "KWRScriptLabelException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  int64_t label_ = 0;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTLABELEXCEPTION_H_
