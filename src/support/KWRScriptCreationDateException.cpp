/*
 * Archives a creation-date rule: the base class's condition plus an optional date, which is
 * written under "date" only when set and read back only when the stored value is a date.
 */
#include "support/KWRScriptCreationDateException.h"

KWRScriptCreationDateException::KWRScriptCreationDateException(int64_t condition,
                                                               std::optional<tdm::Date> date)
    : KWRScriptExceptionEntry(condition), date_(date) {}

tdm::Dictionary KWRScriptCreationDateException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  if (date_) fields.set("date", *date_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptCreationDateException::decode(
    const tdm::Dictionary& fields) {
  std::optional<tdm::Date> date;
  if (fields.get("date").isDate()) date = fields.get("date").asDate();
  // The condition 0 passed here is replaced by decodeCondition, which reads the stored
  // "condition".
  auto rule = std::make_shared<KWRScriptCreationDateException>(0, date);
  rule->decodeCondition(fields);
  return rule;
}
