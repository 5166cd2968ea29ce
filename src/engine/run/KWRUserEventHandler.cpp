#include "engine/run/KWRUserEventHandler.h"

#include "engine/run/KWRMainController.h"
#include "engine/run/KWRRunControl.h"

void KWRUserEventHandler::pauseEvent() {
  setPaused(1);
}

void KWRUserEventHandler::resumeEvent() {
  setPaused(0);
}

void KWRUserEventHandler::skipEvent() {
  if (KWRMainController* main = KWRMainController::sSharedInstance) main->skip();
}

bool KWRUserEventHandler::stopEvent() {
  setStopped(1);
  return true;
}

void KWRUserEventHandler::setStopped(unsigned char stopped) {
  if (KWRMainController* main = KWRMainController::sSharedInstance) main->setStopped(stopped);
}

void KWRUserEventHandler::setPaused(unsigned char paused) {
  if (KWRMainController* main = KWRMainController::sSharedInstance) main->setPaused(paused);
}

void KWRUserEventHandler::runStopped() {}

KWRRunControl& KWRUserEventHandler::runControl() const {
  return KWRSharedRunControl();
}

bool KWRUserEventHandler::pauseIfNeeded() {
  return runControl().pauseIfNeeded();
}

bool KWRUserEventHandler::isSkipped() const {
  return runControl().isSkipped();
}

void KWRUserEventHandler::clearSkipped() {
  runControl().clearSkipped();
}
