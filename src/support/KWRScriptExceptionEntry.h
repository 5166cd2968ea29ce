// One include/exclude rule of a script ("exception" in the script's vocabulary). The subclass
// says which property of an item the rule looks at (name, path, kind, size, dates, label,
// visibility); `condition` says how the rule's value is compared with it. Which conditions a
// rule family accepts is decided by the filters that read the rules; the values below are the
// vocabulary they share.
//
// Rules are archivable; the script stores them in the dictionary form (with "$class").
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTEXCEPTIONENTRY_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTEXCEPTIONENTRY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "support/Archive.h"
#include "support/Value.h"

// Conditions. Names, kinds and labels use 0-7; sizes 0, 8, 9; dates 0, 10, 11, 12.
enum KWRScriptExceptionCondition : int64_t {
  kKWRConditionIs = 0,  // equals; for dates: on the same day
  kKWRConditionBeginsWith = 1,
  kKWRConditionEndsWith = 2,
  kKWRConditionContains = 3,
  kKWRConditionIsNot = 4,
  kKWRConditionDoesNotBeginWith = 5,
  kKWRConditionDoesNotEndWith = 6,
  kKWRConditionDoesNotContain = 7,
  kKWRConditionIsGreaterThan = 8,
  kKWRConditionIsLessThan = 9,
  kKWRConditionIsAfter = 10,
  kKWRConditionIsBefore = 11,
  kKWRConditionIsAfterToo = 12,  // read as "is after"
};

class KWRScriptExceptionEntry : public tdm::Archivable {
 public:
  ~KWRScriptExceptionEntry() override = default;

  int64_t condition() const { return condition_; }
  void setCondition(int64_t condition) { condition_ = condition; }

  // Same class and same settings.
  bool isEqualTo(const KWRScriptExceptionEntry& other) const;

  // Decodes a dictionary form (with "$class"); null (and a reason) when it is not a rule.
  static std::shared_ptr<KWRScriptExceptionEntry> decode(const tdm::Value& form,
                                                         std::string* error = nullptr);

  tdm::Dictionary encodeFields() const override;

 protected:
  explicit KWRScriptExceptionEntry(int64_t condition = 0) : condition_(condition) {}
  // Reads "condition"; for subclasses' decoders.
  void decodeCondition(const tdm::Dictionary& fields);

  int64_t condition_ = 0;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTEXCEPTIONENTRY_H_
