// The mail-report settings as clients see them: every user reads (message 4150) and changes
// (4151) their own settings, and has a test message sent with them (4152). The password goes
// in, never out: what a client reads says only whether one is stored.
//
// A test message is sent on a thread of its own, and its reply is given when the exchange
// with the server is over, so that a slow server holds neither the main loop nor other
// clients. One test at a time per user.
//
// Handlers run on the main thread.
#ifndef TIDEMARK_DAEMON_KWRDAEMONMAILMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONMAILMANAGER_H_

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "daemon/KWRDaemonManager.h"
#include "support/Value.h"

class KWRDaemonMailManager : public KWRDaemonManager {
 public:
  ~KWRDaemonMailManager() override;

  // The user's settings without the password (KWRMailSettings::withoutSecrets).
  tdm::Dictionary mailSettingsForUser(uid_t uid) const;
  // Applies a change to the user's settings; false with the reason when it was refused.
  bool setMailSettingsForUser(uid_t uid, const tdm::Dictionary& change, std::string* error);
  // Sends a test message with the user's settings on a thread of its own and hands the
  // outcome (see KWRMailTestResultKey) to done, on that thread. False when a test of the
  // user's is still running.
  bool sendTestMail(uid_t uid, std::function<void(const tdm::Dictionary&)> done);

  // The test message's settings: the user's decoded settings with a subject and a body.
  static tdm::Dictionary testMailSettings(const tdm::Dictionary& userRecord,
                                          const std::string& computerName);

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRDaemonMailManager() = default;

  std::mutex mutex_;
  std::condition_variable finished_;
  std::set<uid_t> testing_;  // guarded by mutex_; one thread each
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONMAILMANAGER_H_
