// Description of one file or folder on either side of a run.
#ifndef TIDEMARK_ENGINE_FS_KWRFSOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRFSOBJECTINFO_H_

#include "support/Url.h"

class KWRFSObjectInfo {
 public:
  virtual ~KWRFSObjectInfo() = default;
  // The item's URL; empty when it has none.
  virtual tdm::Url copyURL() const { return {}; }
};

#endif  // TIDEMARK_ENGINE_FS_KWRFSOBJECTINFO_H_
