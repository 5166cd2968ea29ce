// One rule of a script, as a predicate over file-system objects: does the item satisfy the
// rule? The filter controller (KWRUtilFilterController) decides what a match means (leave the
// item out, or take only matching items) and how rules combine.
//
// A filter holds one parameter fixed at construction. An object parameter holds one reference.
// Filters are owned by whoever made them (the controller) and are used by one thread at a time.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTER_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTER_H_

class KWRFSObjectInfo;

class KWRFilter {
 public:
  KWRFilter() = default;
  KWRFilter(const KWRFilter&) = delete;
  KWRFilter& operator=(const KWRFilter&) = delete;
  virtual ~KWRFilter() = default;

  // True when the item satisfies the rule.
  virtual bool exceptionMatchedBy(KWRFSObjectInfo* item) = 0;
  // The rule concerns files only: the controller does not apply it to folders (a package folder
  // counts as a file).
  virtual bool onlyFilerFiles() const { return false; }
  // The rule is also applied to items inside a package (otherwise a package is decided as a
  // whole).
  virtual bool worksWithFileWithinPackages() const { return false; }
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTER_H_
