/*
 * Archives a file-size rule: the size field is added to the base class's fields, and decoding
 * rebuilds the rule from both.
 */
#include "support/KWRScriptFileSizeException.h"

KWRScriptFileSizeException::KWRScriptFileSizeException(int64_t condition, uint64_t fileSizeValue)
    : KWRScriptExceptionEntry(condition), fileSizeValue_(fileSizeValue) {}

tdm::Dictionary KWRScriptFileSizeException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  // Property lists hold signed 64-bit integers; sizes above 2^63 keep their bit pattern.
  fields.set("fileSizeValue", static_cast<int64_t>(fileSizeValue_));
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptFileSizeException::decode(const tdm::Dictionary& fields) {
  auto rule = std::make_shared<KWRScriptFileSizeException>(
      0, static_cast<uint64_t>(fields.get("fileSizeValue").asInt(0)));
  rule->decodeCondition(fields);
  return rule;
}
