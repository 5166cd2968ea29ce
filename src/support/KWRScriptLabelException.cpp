/*
 * Archives a label rule as the base fields plus the label; decoding passes condition 0 first, then
 * calls decodeCondition on the same fields, and a missing label means none (0).
 */
#include "support/KWRScriptLabelException.h"

KWRScriptLabelException::KWRScriptLabelException(int64_t condition, int64_t label)
    : KWRScriptExceptionEntry(condition), label_(label) {}

tdm::Dictionary KWRScriptLabelException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  fields.set("label", label_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptLabelException::decode(const tdm::Dictionary& fields) {
  auto rule = std::make_shared<KWRScriptLabelException>(0, fields.get("label").asInt(0));
  rule->decodeCondition(fields);
  return rule;
}
