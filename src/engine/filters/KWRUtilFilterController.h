// Decides, item by item, what takes part in a run. Three sources of exclusion, tried in order:
// the system filter (KWRSystemFilter: items never copied), the disk-image list (the files of a
// disk-image destination) and the script's own rules ("exceptions"), combined under the
// script's all-criteria and include/exclude settings.
//
// filter(item) returns when the item takes part and throws a KWRCopyObjectException when it
// does not: 13003 (carrying the item) for an item the script's owner cannot read, 13002 for the
// system filter and the disk-image list, 13000 (carrying the item) for the script's rules. The
// preflight records those as error actions and goes on.
//
// One controller per run, made before the preflights from the script; the last one made is
// the process-wide sSharedInstance until it goes away. Rules are fixed after construction.
// filter() is called by one thread at a time (the compare thread of the running preflight).
#ifndef TIDEMARK_ENGINE_FILTERS_KWRUTILFILTERCONTROLLER_H_
#define TIDEMARK_ENGINE_FILTERS_KWRUTILFILTERCONTROLLER_H_

#include <functional>
#include <memory>
#include <vector>

#include "engine/filters/KWRFilter.h"
#include "engine/filters/KWRFilterRuleBuilders.h"
#include "engine/filters/KWRSystemFilter.h"

class KWRFSObjectInfo;
class KWRFileSystemObject;
class KWRScript;
class KWRScriptExceptionEntry;

class KWRUtilFilterController {
 public:
  using ObjectResolver = KWRFilterObjectResolver;

  static inline KWRUtilFilterController* sSharedInstance = nullptr;

  // Builds the filters from the script's rules, in table order. A rule that cannot be used
  // throws (see addExceptionEntry); nothing is then made. Path rules are resolved with
  // resolver; without one, a descriptor is resolved to the local item at its current URL.
  explicit KWRUtilFilterController(std::shared_ptr<KWRScript> script,
                                   ObjectResolver resolver = nullptr);
  KWRUtilFilterController(const KWRUtilFilterController&) = delete;
  KWRUtilFilterController& operator=(const KWRUtilFilterController&) = delete;
  virtual ~KWRUtilFilterController();

  // Returns when the item takes part in the run, throws 13000, 13002 or 13003 when it does not.
  virtual void filter(KWRFSObjectInfo* item);
  // Every source root and the destination root, before the preflights run.
  virtual void registerRootDirectory(KWRFSObjectInfo* root);
  // Leaves out the files of the script's disk-image destination that exist now.
  virtual void prepareDMGFilter();
  virtual bool isFilterByTypeEnabled() { return false; }

  // Adds the filters of one rule through the builder of its kind (KWRFilterRuleBuilders.h).
  // Throws 1000 for a rule without its name or date, 10000 for a condition its kind does not
  // take or a rule of an unknown kind; the information's "Error" names the rule. A path rule
  // never throws: one that cannot be resolved is left out and logged.
  void addExceptionEntry(const KWRScriptExceptionEntry& entry);
  KWRSystemFilter* getSystemFilter() { return systemFilter_.get(); }

  // The script's filters, in rule order (a rule may give several).
  const std::vector<std::unique_ptr<KWRFilter>>& rules() const { return rules_; }
  bool allCriteriaRequired() const { return allCriteriaRequired_; }
  bool onlyMatchingItems() const { return onlyMatchingItems_; }

 private:
  // Whether the script's rules let the item take part (packages aside).
  bool rulesTakeItem(KWRFSObjectInfo* item);

  std::shared_ptr<KWRScript> script_;
  ObjectResolver resolver_;
  std::vector<std::unique_ptr<KWRFilter>> rules_;
  bool allCriteriaRequired_ = false;
  bool onlyMatchingItems_ = false;
  std::unique_ptr<KWRSystemFilter> systemFilter_;
  std::vector<std::unique_ptr<KWRFilter>> diskImageFilters_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRUTILFILTERCONTROLLER_H_
