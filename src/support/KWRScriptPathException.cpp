/*
 * Archives a path rule: the item's descriptor is encoded with encodeDescriptor only when the rule
 * has one, and decoding hands the stored value to KWRFileSystemObject::decode, whatever it holds,
 * before calling decodeCondition on the same fields.
 */
#include "support/KWRScriptPathException.h"

KWRScriptPathException::KWRScriptPathException(int64_t condition,
                                               std::shared_ptr<KWRFileSystemObject> pathSearchValue)
    : KWRScriptExceptionEntry(condition), pathSearchValue_(std::move(pathSearchValue)) {}

tdm::Dictionary KWRScriptPathException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  if (pathSearchValue_) fields.set("pathSearchValue", encodeDescriptor(pathSearchValue_));
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptPathException::decode(const tdm::Dictionary& fields) {
  auto rule = std::make_shared<KWRScriptPathException>(
      0, KWRFileSystemObject::decode(fields.get("pathSearchValue")));
  rule->decodeCondition(fields);
  return rule;
}
