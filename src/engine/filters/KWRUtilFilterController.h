// Decides, item by item, what takes part in a run: the script's include and exclude rules and
// the built-in system exclusions. This header declares what the run controllers call.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRUTILFILTERCONTROLLER_H_
#define TIDEMARK_ENGINE_FILTERS_KWRUTILFILTERCONTROLLER_H_

class KWRFSObjectInfo;

class KWRUtilFilterController {
 public:
  static inline KWRUtilFilterController* sSharedInstance = nullptr;

  virtual ~KWRUtilFilterController() = default;
  virtual void registerRootDirectory(KWRFSObjectInfo* root) = 0;
  virtual void prepareDMGFilter() = 0;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRUTILFILTERCONTROLLER_H_
