// Security settings: for now, switching the whole daemon on and off (messages 4125, 4126).
// While it is off, nothing starts by itself: no schedule fires.
//
// A request to switch carries {"AuthData", "enable"}. Until administrator rights are checked
// with the system's authority, the sender must be root, the daemon's own user or an
// administrator. An unauthorised request changes nothing; in every case the settings-changed
// notification tells interfaces to read the real state again.
//
// Used on the main thread.
#ifndef TIDEMARK_DAEMON_KWRDAEMONSECURITYMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONSECURITYMANAGER_H_

#include "daemon/KWRDaemonManager.h"

class KWRDaemonSecurityManager : public KWRDaemonManager {
 public:
  // Posts KWRRefreshSecuritySettingsNotificationName to every user's processes.
  static void sendSettingsChangedNotification();

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRDaemonSecurityManager() = default;
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONSECURITYMANAGER_H_
