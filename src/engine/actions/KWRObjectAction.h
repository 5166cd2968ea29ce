// One planned step of a run on a left (source) and a right (destination) object. This header
// declares what the run controllers call.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_

#include <cstdint>

class KWRObjectAction {
 public:
  virtual ~KWRObjectAction() = default;
  virtual void run() = 0;
  // Told by the file-system objects how many more bytes they copied on the action's behalf.
  virtual void increaseSizeCopiedBy(uint64_t) {}
  // True when the action can end on its own after a stop (a stop then only sets the flag).
  virtual bool canHandleStop() const = 0;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_
