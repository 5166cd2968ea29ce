#include "engine/run/KWRScriptController.h"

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
