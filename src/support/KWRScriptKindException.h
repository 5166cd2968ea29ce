// Items of a kind: kindValue picks a built-in kind (see the constants); any other value means
// the type identifier in UIType (an identifier beginning with "." is a file-name extension).
// Condition 0 takes items of the kind, 4 items of other kinds.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTKINDEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTKINDEXCEPTION_H_

#include <optional>
#include <string>

#include "support/KWRScriptExceptionEntry.h"

class KWRScriptKindException : public KWRScriptExceptionEntry {
 public:
  // Built-in kinds.
  static constexpr int64_t kApplication = 0;
  static constexpr int64_t kAlias = 1;
  static constexpr int64_t kFolderDisplaySettings = 2;  // the ".DS_Store" files
  static constexpr int64_t kImage = 3;
  static constexpr int64_t kMovie = 4;
  static constexpr int64_t kAudio = 5;
  static constexpr int64_t kText = 6;
  static constexpr int64_t kOfficeDocument = 7;
  static constexpr int64_t kPDF = 8;
  static constexpr int64_t kOtherType = 100;  // any value outside 0-8: the type in UIType

  KWRScriptKindException() = default;
  KWRScriptKindException(int64_t condition, int64_t kindValue,
                         std::optional<std::string> UIType = std::nullopt);

  int64_t kindValue() const { return kindValue_; }
  const std::optional<std::string>& UIType() const { return UIType_; }

  std::string archiveClassName() const override { return "KWRScriptKindException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  int64_t kindValue_ = 0;
  std::optional<std::string> UIType_;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTKINDEXCEPTION_H_
