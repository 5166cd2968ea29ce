// Files modified on the day of (condition 0), after (10, 12) or before (11) `date`.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTMODIFICATIONDATEEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTMODIFICATIONDATEEXCEPTION_H_

#include <optional>

#include "support/KWRScriptExceptionEntry.h"

class KWRScriptModificationDateException : public KWRScriptExceptionEntry {
 public:
  KWRScriptModificationDateException() = default;
  KWRScriptModificationDateException(int64_t condition, std::optional<tdm::Date> date);

  // Missing in a damaged rule; the filters then refuse the rule.
  const std::optional<tdm::Date>& date() const { return date_; }

  std::string archiveClassName() const override { return "KWRScriptModificationDateException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  std::optional<tdm::Date> date_;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTMODIFICATIONDATEEXCEPTION_H_
