#include "engine/run/KWRUserEventHandler.h"

#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRMainController.h"

namespace {

bool runIsPaused() {
  KWRMainController* main = KWRMainController::sSharedInstance;
  return main != nullptr && main->isPaused();
}

}  // namespace

void KWRUserEventHandler::semaphoreWait() {
  std::unique_lock<std::mutex> lock(semaphoreMutex_);
  unsigned long ticket = nextTicket_++;
  semaphoreCondition_.wait(lock, [&] { return semaphoreValue_ > 0 && servingTicket_ == ticket; });
  semaphoreValue_--;
  servingTicket_++;
  semaphoreCondition_.notify_all();
}

void KWRUserEventHandler::semaphoreSignal() {
  std::lock_guard<std::mutex> lock(semaphoreMutex_);
  semaphoreValue_++;
  semaphoreCondition_.notify_all();
}

void KWRUserEventHandler::pauseEvent() {
  bool wasPaused = runIsPaused();
  setPaused(1);
  if (!wasPaused) semaphoreWait();
}

void KWRUserEventHandler::resumeEvent() {
  if (!runIsPaused()) return;
  setPaused(0);
  semaphoreSignal();
}

void KWRUserEventHandler::skipEvent() {
  if (runIsPaused()) resumeEvent();
  skipped_ = true;
}

bool KWRUserEventHandler::stopEvent() {
  if (runIsPaused()) resumeEvent();
  setStopped(1);
  return true;
}

void KWRUserEventHandler::setStopped(unsigned char stopped) {
  if (KWRMainController::sSharedInstance != nullptr) {
    KWRMainController::sSharedInstance->setStopped(stopped);
  }
}

void KWRUserEventHandler::setPaused(unsigned char paused) {
  if (KWRMainController::sSharedInstance != nullptr) {
    KWRMainController::sSharedInstance->setPaused(paused);
  }
}

void KWRUserEventHandler::pauseIfNeeded() {
  if (!runIsPaused()) return;
  KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance;
  bool startedPhase = statistics != nullptr && !statistics->isIndeterminatePhase();
  if (startedPhase) statistics->startIndeterminatePhase();
  semaphoreWait();
  semaphoreSignal();
  if (startedPhase) statistics->stopIndeterminatePhase();
}
