/*
 * Forwards a handler's pause and skip queries to the run control it was given. With none, it uses
 * one shared control that never pauses, skips or stops.
 */
#include "engine/run/KWRUserEventHandler.h"

#include "engine/run/KWRRunControl.h"

namespace {

// The control of a part used on its own: never paused, skipped or stopped.
class UnattendedRun : public KWRRunControl {
 public:
  bool isStopped() const override { return false; }
  bool isSkipped() const override { return false; }
  void clearSkipped() override {}
  // True means go on; it is never false, since this run is never stopped.
  bool pauseIfNeeded() override { return true; }
};

KWRRunControl& unattendedRun() {
  // Built once on first use and never destroyed, so the reference a handler keeps stays valid
  // until the process exits.
  static UnattendedRun* run = new UnattendedRun;
  return *run;
}

}  // namespace

KWRUserEventHandler::KWRUserEventHandler(KWRRunControl* control)
    : control_(control != nullptr ? *control : unattendedRun()) {}

// No threads of its own to wake by default.
void KWRUserEventHandler::runStopped() {}

bool KWRUserEventHandler::pauseIfNeeded() {
  return control_.pauseIfNeeded();
}

bool KWRUserEventHandler::isSkipped() const {
  return control_.isSkipped();
}

void KWRUserEventHandler::clearSkipped() {
  control_.clearSkipped();
}
