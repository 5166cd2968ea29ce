/*
 * Archives a name rule. The search text is written only when present and read only when stored as
 * a string, so a rule saved without text, or with a non-string value, decodes with no text. An
 * empty string still round-trips.
 */
#include "support/KWRScriptNameException.h"

KWRScriptNameException::KWRScriptNameException(int64_t condition,
                                               std::optional<std::string> nameSearchValue)
    : KWRScriptExceptionEntry(condition), nameSearchValue_(std::move(nameSearchValue)) {}

tdm::Dictionary KWRScriptNameException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  if (nameSearchValue_) fields.set("nameSearchValue", *nameSearchValue_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptNameException::decode(const tdm::Dictionary& fields) {
  std::optional<std::string> name;
  if (fields.get("nameSearchValue").isString()) name = fields.get("nameSearchValue").asString();
  auto rule = std::make_shared<KWRScriptNameException>(0, std::move(name));
  rule->decodeCondition(fields);
  return rule;
}
