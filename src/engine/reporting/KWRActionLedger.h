// What the channel needs of the script controller: the run's planned actions (listed and
// retagged by clients that review the plan), the ignore table, and the accounting of finished
// actions, which a disc being written holds back until its actions are on the disc.
//
// Thread-safety: used from the channel's threads while the worker runs the actions.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRACTIONLEDGER_H_
#define TIDEMARK_ENGINE_REPORTING_KWRACTIONLEDGER_H_

#include "engine/reporting/KWRIgnoreTable.h"

class KWRActionQueue;
class KWRObjectAction;

class KWRActionLedger : public KWRIgnoreTable {
 public:
  // The run's actions, filled by the preflights and run by the copy object.
  virtual KWRActionQueue& actionQueue() = 0;
  // While on, the channel holds finished copy actions back until they are pushed.
  virtual bool deferredReporting() const = 0;
  virtual void setDeferredReporting(bool on) = 0;
  // Told of every finished action the channel counted.
  virtual void actionFinished(KWRObjectAction* action) = 0;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRACTIONLEDGER_H_
