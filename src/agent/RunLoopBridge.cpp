#include "agent/RunLoopBridge.h"

#include "platform/RunLoop.h"
#include "support/Log.h"

RunLoopBridge::RunLoopBridge(tdm::RunLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.pollDescriptor(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, &RunLoopBridge::drain);
  // The loop arms its timers when it prepares a turn: one turn now, so that timers added before
  // the bridge existed fire on time.
  drain();
}

void RunLoopBridge::drain() {
  try {
    while (loop_.runOnce(0)) {
    }
  } catch (const std::exception& e) {
    // A failing callback must not take the windows down with it.
    tdm::log::log("Agent: {}", e.what());
  }
}
