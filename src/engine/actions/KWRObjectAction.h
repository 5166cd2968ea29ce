// One planned step of a run on a left (source) and a right (destination) object. This header
// declares what the run controllers call.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_

class KWRObjectAction {
 public:
  virtual ~KWRObjectAction() = default;
  virtual void run() = 0;
  // True when the action can end on its own after a stop (a stop then only sets the flag).
  virtual bool canHandleStop() const = 0;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTION_H_
