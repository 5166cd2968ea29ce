// A script's include/exclude rules: the rule table, whether an item must match all rules or
// any, and whether matching items are left out (doNoCopyExceptions, the default) or are the
// only ones taken.
#ifndef TIDEMARK_SUPPORT_KWREXCEPTIONSOPTIONS_H_
#define TIDEMARK_SUPPORT_KWREXCEPTIONSOPTIONS_H_

#include <memory>
#include <vector>

#include "support/KWRScriptExceptionEntry.h"
#include "support/ScriptOptionsGroup.h"

class KWRExceptionsOptions : public tdm::ScriptOptionsGroup {
 public:
  KWRExceptionsOptions() = default;
  explicit KWRExceptionsOptions(tdm::Dictionary values) : ScriptOptionsGroup(std::move(values)) {}

  // The rules in table order. A stored rule this build cannot read is left out here and
  // counted by unreadableEntryCount().
  std::vector<std::shared_ptr<KWRScriptExceptionEntry>> exceptionsTable() const;
  void setExceptionsTable(const std::vector<std::shared_ptr<KWRScriptExceptionEntry>>& table);
  size_t unreadableEntryCount() const;

  bool allCretariasRequired() const { return boolValue("allCretariasRequired"); }
  void setAllCretariasRequired(bool all) { set("allCretariasRequired", all); }
  // True: the rules say what to leave out. False: they say what to take (everything else is
  // left out, also when the table is empty). A missing setting reads as true, so that a damaged
  // group never turns into "take nothing".
  bool doNoCopyExceptions() const { return boolValue("doNoCopyExceptions"); }
  void setDoNoCopyExceptions(bool exclude) { set("doNoCopyExceptions", exclude); }

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWREXCEPTIONSOPTIONS_H_
