/*
 * Archives a kind rule: kindValue is always stored, UIType only when present. Decoding restores
 * UIType only when the stored value is a string, so a non-string or absent entry yields no type; a
 * missing kindValue decodes as 0, the built-in application kind.
 */
#include "support/KWRScriptKindException.h"

KWRScriptKindException::KWRScriptKindException(int64_t condition, int64_t kindValue,
                                               std::optional<std::string> UIType)
    : KWRScriptExceptionEntry(condition), kindValue_(kindValue), UIType_(std::move(UIType)) {}

tdm::Dictionary KWRScriptKindException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  fields.set("kindValue", kindValue_);
  if (UIType_) fields.set("UIType", *UIType_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptKindException::decode(const tdm::Dictionary& fields) {
  std::optional<std::string> type;
  if (fields.get("UIType").isString()) type = fields.get("UIType").asString();
  auto rule = std::make_shared<KWRScriptKindException>(0, fields.get("kindValue").asInt(0),
                                                       std::move(type));
  rule->decodeCondition(fields);
  return rule;
}
