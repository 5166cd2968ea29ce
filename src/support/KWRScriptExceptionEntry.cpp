/*
 * Gives every rule equality, decoding and archiving, with "condition" as the field that all rules
 * share and that subclasses extend with their own.
 */
#include "support/KWRScriptExceptionEntry.h"

bool KWRScriptExceptionEntry::isEqualTo(const KWRScriptExceptionEntry& other) const {
  // Rules are equal when their class names and every encoded field match, so subclass fields count
  // without each subclass comparing them itself.
  return archiveClassName() == other.archiveClassName() && encodeFields() == other.encodeFields();
}

std::shared_ptr<KWRScriptExceptionEntry> KWRScriptExceptionEntry::decode(const tdm::Value& form,
                                                                         std::string* error) {
  return tdm::decodeObjectAs<KWRScriptExceptionEntry>(form, error);
}

tdm::Dictionary KWRScriptExceptionEntry::encodeFields() const {
  return tdm::Dictionary{{"condition", condition_}};
}

void KWRScriptExceptionEntry::decodeCondition(const tdm::Dictionary& fields) {
  // A missing condition reads as 0, the "is" condition.
  condition_ = fields.get("condition").asInt(0);
}
