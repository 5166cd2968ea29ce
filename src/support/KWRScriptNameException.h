// Items whose name is, begins with, ends with or contains nameSearchValue (or not: conditions 0-7).
// The comparison is literal and case-sensitive.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTNAMEEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTNAMEEXCEPTION_H_

#include <optional>
#include <string>

#include "support/KWRScriptExceptionEntry.h"

class KWRScriptNameException : public KWRScriptExceptionEntry {
 public:
  KWRScriptNameException() = default;
  KWRScriptNameException(int64_t condition, std::optional<std::string> nameSearchValue);

  // Missing in a damaged rule; the filters then refuse the rule.
  const std::optional<std::string>& nameSearchValue() const { return nameSearchValue_; }

  std::string archiveClassName() const override { return "KWRScriptNameException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  std::optional<std::string> nameSearchValue_;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTNAMEEXCEPTION_H_
