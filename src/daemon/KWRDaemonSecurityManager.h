// Security settings: the scripts an administrator let run as root without asking again
// (messages 4119, 4120, 4121), who holds the administrator right, and switching the whole
// daemon on and off (4125, 4126; while it is off nothing starts by itself).
//
// The right is the polkit action kRootScriptRight. Root and the daemon's own user hold it;
// anyone else holds it when the system's authority grants it to the sending process (see
// PolkitAuthority: the client authenticates first). Requests that need it and lack it change
// nothing; the settings-changed notification is posted in every case, so that interfaces read
// the real state again.
//
// An approval covers one script document as it was when approved, not whatever the file
// holds later: the document's owner may change it at will, and what they change must not run
// as root unasked. Only what the daemon itself updates after runs (the schedule's dates, the
// latest log) is left out of the comparison. A changed document is asked about again (error
// 20002), like one never approved.
//
// The database (paths::securityFile): script URL -> the approved document, written
// atomically, readable by root only.
//
// Used on the main thread.
#ifndef TIDEMARK_DAEMON_KWRDAEMONSECURITYMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONSECURITYMANAGER_H_

#include <memory>
#include <optional>
#include <string>

#include "daemon/KWRDaemonManager.h"
#include "platform/PolkitAuthority.h"
#include "support/KWRScript.h"
#include "support/Value.h"

class KWRDaemonSecurityManager : public KWRDaemonManager {
 public:
  static constexpr const char* kRootScriptRight = "com.norvane.tidemark.rootscriptrightspreauth";

  // Posts KWRRefreshSecuritySettingsNotificationName to every user's processes.
  static void sendSettingsChangedNotification();
  // What an approval of the document covers: everything but what the daemon updates itself.
  static tdm::Dictionary approvalForm(const KWRScript& script);

  // True when an administrator let this document (as it was read) run as root unasked.
  bool canRunAsRootWithoutPassword(const KWRScript& script);
  // The sender of the request being handled holds the administrator right.
  bool currentPeerIsAuthorized();

  void loadDatabase();
  bool saveDatabase();

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRDaemonSecurityManager() = default;
  void registerHandlers();
  void setRunAsRootWithoutPassword(const tdm::Value& request);
  void setNotRunAsRootWithoutPassword(const tdm::Value& request);

  std::unique_ptr<tdm::PolkitAuthority> authority_;
  std::optional<tdm::Dictionary> database_;
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONSECURITYMANAGER_H_
