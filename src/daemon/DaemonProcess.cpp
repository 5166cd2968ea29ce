#include "daemon/DaemonProcess.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "daemon/KWRAlertManager.h"
#include "daemon/KWRAutoMountScriptsManager.h"
#include "daemon/KWRDaemonLogsManager.h"
#include "daemon/KWRDaemonMailManager.h"
#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "daemon/KWRDaemonSecurityManager.h"
#include "daemon/KWRScheduledScriptsManager.h"
#include "platform/RunLoop.h"
#include "platform/TerminationSignals.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/Log.h"
#include "support/Version.h"

namespace tdm {

bool DaemonProcess::createManagers(std::string* error) {
  auto* preferences = KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>();
  if (KWRDaemonManager::existingInstance<KWRDaemonMessagePortManager>() == nullptr) {
    // Two daemons on one root would both start engines and both write the preferences.
    if (error != nullptr) *error = "the daemon's message port cannot be had (is a daemon running?)";
    return false;
  }
  KWRDaemonManager::sharedInstance<KWRScheduledScriptsManager>();
  KWRDaemonManager::sharedInstance<KWRAutoMountScriptsManager>();
  KWRDaemonManager::sharedInstance<KWRAlertManager>();
  KWRDaemonScriptEngine::sharedInstance();
  KWRDaemonManager::sharedInstance<KWRDaemonSecurityManager>();
  KWRDaemonManager::sharedInstance<KWRDaemonLogsManager>();
  KWRDaemonManager::sharedInstance<KWRDaemonMailManager>();
  KWRDaemonScriptEngine::sharedInstance().takeOverRunningEngine();
  KWRDaemonScriptEngine::releaseAbandonedMounts();
  KWRDaemonCommunicationManager::sharedInstance().disableAutomaticPreferencesSyncing(*preferences);
  return true;
}

int DaemonProcess::main(int argc, char** argv) {
  log::setIdentity("TidemarkDaemon");
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--foreground") == 0) {
      log::setMirrorToStandardError(true);
    } else if (strcmp(argv[i], "--version") == 0) {
      printf("%s\n", versionLine("TidemarkDaemon").c_str());
      return 0;
    } else {
      fprintf(stderr, "usage: TidemarkDaemon [--foreground | --version]\n");
      return 1;
    }
  }
  RunLoop& loop = RunLoop::main();
  std::atomic<bool> ending{false};
  // Before any thread starts, so that every thread leaves these signals to their own thread,
  // which ends the daemon even when the loop does not answer.
  TerminationSignals signals(loop, {SIGTERM, SIGINT, SIGHUP}, kEndGrace, [&](int) {
    ending = true;
    loop.stop();
  });
  std::string error;
  if (!createManagers(&error)) {
    log::log("Cannot start: {}", error);
    return 1;
  }
  log::log("Ready");
  // An exception that escapes a handler is logged and the loop goes on: the daemon lives as
  // long as the machine.
  while (!ending) {
    try {
      loop.run();
    } catch (const std::exception& e) {
      log::log("An exception {} occurs because {}.\n\nUser info : {}\n{}\n", "std::exception",
               e.what(), "{}", e.what());
    }
  }
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    preferences->flush();
  }
  if (auto* logs = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>()) {
    logs->saveCurrentScriptExecution();
    logs->waitForEndOfRunWork();
  }
  return 0;
}

}  // namespace tdm
