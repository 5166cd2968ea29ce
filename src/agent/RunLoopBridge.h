// Runs the process's own run loop (timers, replies of the engine's and the daemon's clients,
// work posted from their threads) inside Qt's event loop on the same thread, so that the
// channel's hooks and the windows share one thread and need no locks.
#ifndef TIDEMARK_AGENT_RUNLOOPBRIDGE_H_
#define TIDEMARK_AGENT_RUNLOOPBRIDGE_H_

#include <QObject>
#include <QSocketNotifier>

namespace tdm {
class RunLoop;
}

class RunLoopBridge : public QObject {
  Q_OBJECT

 public:
  // The loop must belong to the calling thread (Qt's thread) and outlive the bridge.
  explicit RunLoopBridge(tdm::RunLoop& loop, QObject* parent = nullptr);

  // Dispatches everything the loop has ready.
  void drain();

 private:
  tdm::RunLoop& loop_;
  QSocketNotifier notifier_;
};

#endif  // TIDEMARK_AGENT_RUNLOOPBRIDGE_H_
