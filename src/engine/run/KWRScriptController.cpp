#include "engine/run/KWRScriptController.h"

#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRFSObjectInfo.h"

KWRScriptController::KWRScriptController() = default;

KWRScriptController::~KWRScriptController() {
  if (destination_) destination_->release();
}

KWRFSObjectInfo* KWRScriptController::copyDestination() {
  if (destination_) destination_->retain();
  return destination_;
}

void KWRScriptController::setDestination(KWRFSObjectInfo* destination) {
  if (destination_) destination_->release();
  destination_ = destination;
}

void KWRScriptController::adoptAction(KWRObjectAction* action) {
  std::lock_guard<std::mutex> lock(adoptedActionsMutex_);
  adoptedActions_.emplace_back(action);
}
