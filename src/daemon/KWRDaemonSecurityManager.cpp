#include "daemon/KWRDaemonSecurityManager.h"

#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/UserAccounts.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonMessages.h"
#include "support/Log.h"

using tdm::Value;

void KWRDaemonSecurityManager::sendSettingsChangedNotification() {
  tdm::DistributedNotificationCenter::post(KWRRefreshSecuritySettingsNotificationName, {}, {},
                                           tdm::DistributedNotification::kDeliverImmediately |
                                               tdm::DistributedNotification::kPostToAllUsers);
}

bool KWRDaemonSecurityManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  auto* preferences = KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>();
  if (port == nullptr || preferences == nullptr) return true;
  port->setObserver(KWRDaemonMessageIsKeepwellEnabled,
                    [preferences](const Value&) { return Value(preferences->keepwellEnabled()); });
  port->setObserver(KWRDaemonMessageSetKeepwellEnabledWithInfos,
                    [port, preferences](const Value& argument) {
                      const Value& enable = argument["enable"];
                      bool authorised = port->currentPeerIsPrivileged() ||
                                        tdm::UserAccounts::isAdministrator(port->currentPeer().uid);
                      if (authorised && (enable.isBool() || enable.isInteger())) {
                        preferences->setKeepwellEnabled(enable.asBool());
                      } else if (!authorised) {
                        tdm::log::log("uid {} may not switch the daemon on or off; refused",
                                      static_cast<long>(port->currentPeer().uid));
                      }
                      sendSettingsChangedNotification();
                      return Value();
                    });
  return true;
}
