/*
 * Asks RunningPrograms whether a process named kProgramName exists; the shared instance holds no
 * state of its own.
 */
#include "platform/KWRUserInterfaceProcessManager.h"

#include "platform/RunningPrograms.h"

KWRUserInterfaceProcessManager& KWRUserInterfaceProcessManager::sharedInstance() {
  static KWRUserInterfaceProcessManager instance;
  return instance;
}

bool KWRUserInterfaceProcessManager::isUILaunched() const {
  return tdm::RunningPrograms::isRunning(kProgramName);
}
