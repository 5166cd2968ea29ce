/*
 * Archives a visibility rule as the base fields plus a boolean. A missing visibility decodes as
 * true, matching the member's default, so such a rule takes visible items.
 */
#include "support/KWRScriptVisibilityException.h"

KWRScriptVisibilityException::KWRScriptVisibilityException(int64_t condition, bool visibility)
    : KWRScriptExceptionEntry(condition), visibility_(visibility) {}

tdm::Dictionary KWRScriptVisibilityException::encodeFields() const {
  tdm::Dictionary fields = KWRScriptExceptionEntry::encodeFields();
  fields.set("visibility", visibility_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRScriptVisibilityException::decode(
    const tdm::Dictionary& fields) {
  auto rule =
      std::make_shared<KWRScriptVisibilityException>(0, fields.get("visibility").asBool(true));
  rule->decodeCondition(fields);
  return rule;
}
