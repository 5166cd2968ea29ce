/*
 * Keeps a script's rule table as an array of archived forms under "exceptionsTable". Reading
 * decodes each form and drops the ones it cannot read, which unreadableEntryCount() counts by
 * decoding again. Writing replaces the whole array.
 */
#include "support/KWRExceptionsOptions.h"

std::vector<std::shared_ptr<KWRScriptExceptionEntry>> KWRExceptionsOptions::exceptionsTable()
    const {
  std::vector<std::shared_ptr<KWRScriptExceptionEntry>> table;
  for (const tdm::Value& form : values_.get("exceptionsTable").asArray()) {
    if (auto entry = KWRScriptExceptionEntry::decode(form)) table.push_back(std::move(entry));
  }
  return table;
}

void KWRExceptionsOptions::setExceptionsTable(
    const std::vector<std::shared_ptr<KWRScriptExceptionEntry>>& table) {
  tdm::Array forms;
  for (const auto& entry : table) {
    // Null entries are skipped, so they never reach the stored table.
    if (entry) forms.push_back(tdm::encodeObject(*entry));
  }
  set("exceptionsTable", std::move(forms));
}

size_t KWRExceptionsOptions::unreadableEntryCount() const {
  size_t count = 0;
  for (const tdm::Value& form : values_.get("exceptionsTable").asArray()) {
    if (!KWRScriptExceptionEntry::decode(form)) count++;
  }
  return count;
}

const tdm::Dictionary& KWRExceptionsOptions::defaults() const {
  // Fallbacks for missing settings: an item needs to match any one rule, and matching items are
  // left out.
  static const tdm::Dictionary fallbacks{
      {"allCretariasRequired", false},
      {"doNoCopyExceptions", true},
  };
  return fallbacks;
}
