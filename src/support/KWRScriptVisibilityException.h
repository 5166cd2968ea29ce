// Visible items (visibility true) or invisible ones (false); the condition is not used.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTVISIBILITYEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTVISIBILITYEXCEPTION_H_

#include "support/KWRScriptExceptionEntry.h"

// A rule built from the base entry with a single flag; the archive code writes it under
// "visibility" and reads it back with true as the fallback.
class KWRScriptVisibilityException : public KWRScriptExceptionEntry {
 public:
  KWRScriptVisibilityException() = default;
  KWRScriptVisibilityException(int64_t condition, bool visibility);

  bool visibility() const { return visibility_; }

  std::string archiveClassName() const override { return "KWRScriptVisibilityException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  // True by default, so a default-constructed rule matches visible items.
  bool visibility_ = true;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTVISIBILITYEXCEPTION_H_
