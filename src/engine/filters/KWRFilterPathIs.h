// One item: the same file-system item as the object given (same volume, same file), wherever
// the walk meets it. Also applied inside packages. Holds a reference on the object.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERPATHIS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERPATHIS_H_

#include "engine/filters/KWRFilter.h"
#include "engine/fs/KWRObjectRef.h"

class KWRFSObjectInfo;

class KWRFilterPathIs : public KWRFilter {
 public:
  explicit KWRFilterPathIs(KWRFSObjectInfo* object);
  ~KWRFilterPathIs() override;
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  bool worksWithFileWithinPackages() const override { return true; }
  KWRFSObjectInfo* parameter() const { return object_.get(); }

 private:
  KWRObjectRef<KWRFSObjectInfo> object_;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERPATHIS_H_
