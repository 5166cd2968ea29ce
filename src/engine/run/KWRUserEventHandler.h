// Base of everything a user can pause, skip and stop: the preflights and the copy objects.
//
// Pausing takes a semaphore of value 1; worker loops call pauseIfNeeded() between items, which
// waits for the semaphore and gives it straight back, so a pause takes effect at the next item.
// stopEvent() and skipEvent() resume first, so a paused worker always wakes to see them.
//
// Thread-safety: the *Event operations are called from the messaging and main threads while
// the worker thread polls pauseIfNeeded() and isSkipped().
#ifndef TIDEMARK_ENGINE_RUN_KWRUSEREVENTHANDLER_H_
#define TIDEMARK_ENGINE_RUN_KWRUSEREVENTHANDLER_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

class KWRUserEventHandler {
 public:
  KWRUserEventHandler() = default;
  KWRUserEventHandler(const KWRUserEventHandler&) = delete;
  KWRUserEventHandler& operator=(const KWRUserEventHandler&) = delete;
  virtual ~KWRUserEventHandler() = default;

  virtual void pauseEvent();
  virtual void resumeEvent();
  virtual void skipEvent();
  virtual bool stopEvent();
  // Forwarded to the main controller.
  virtual void setStopped(unsigned char stopped);
  virtual void setPaused(unsigned char paused);

  void pauseIfNeeded();

  bool isSkipped() const { return skipped_; }
  // The owner clears the flag when it moves on to the next item.
  void clearSkipped() { skipped_ = false; }

 private:
  // A counting semaphore, first come first served.
  void semaphoreWait();
  void semaphoreSignal();

  std::atomic<bool> skipped_{false};
  std::mutex semaphoreMutex_;
  std::condition_variable semaphoreCondition_;
  int semaphoreValue_ = 1;
  unsigned long nextTicket_ = 0;
  unsigned long servingTicket_ = 0;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRUSEREVENTHANDLER_H_
