// Files of about (condition 0: within 1 %), more than (8) or less than (9) fileSizeValue bytes.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTFILESIZEEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTFILESIZEEXCEPTION_H_

#include <cstdint>

#include "support/KWRScriptExceptionEntry.h"

// Adds a byte count to the base entry's condition; the count is kept unsigned and converted to
// signed only when archived.
class KWRScriptFileSizeException : public KWRScriptExceptionEntry {
 public:
  // Size 0, with whatever condition the base class starts with.
  KWRScriptFileSizeException() = default;
  KWRScriptFileSizeException(int64_t condition, uint64_t fileSizeValue);

  uint64_t fileSizeValue() const { return fileSizeValue_; }

  std::string archiveClassName() const override { return "KWRScriptFileSizeException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  // Zero until the constructor or decode sets it.
  uint64_t fileSizeValue_ = 0;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTFILESIZEEXCEPTION_H_
