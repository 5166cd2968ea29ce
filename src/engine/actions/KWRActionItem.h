// What one action changes, told the way people read a plan or a log: the item (its URL, and
// whether it is a file, a folder or a symbolic link), the side it lies on, and the bytes the
// action copies or deletes. The comparison keeps copies and folder creations on the folder
// that receives them; this finds the item inside it.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRACTIONITEM_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRACTIONITEM_H_

#include <cstdint>
#include <string>

#include "support/Url.h"
#include "support/Value.h"

class KWRObjectAction;

struct KWRActionItem {
  tdm::Url url;               // empty when the action has no object at all
  std::string type = "file";  // "file", "folder" or "link"
  bool onSource = false;      // the action changes the source (left) side
  uint64_t size = 0;          // bytes to copy, or for a deletion the bytes it frees

  static KWRActionItem describe(KWRObjectAction* action);
  // Adds the log entry's keys for the item (KWRDaemonMessages.h).
  void addTo(tdm::Dictionary* entry) const;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRACTIONITEM_H_
