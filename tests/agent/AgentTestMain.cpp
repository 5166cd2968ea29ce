// The agent's tests run inside a Qt application on the offscreen platform (no display needed),
// with the process's run loop driven by Qt's, as in the agent itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "agent/RunLoopBridge.h"
#include "platform/RunLoop.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  RunLoopBridge bridge(tdm::RunLoop::main());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
