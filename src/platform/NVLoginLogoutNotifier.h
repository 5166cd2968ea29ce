// Tracks the user at the console and posts, in the process, "NVLoginNotification" and
// "NVLogoutNotification" (sender: the notifier; user info: name, uid, gid) when it changes.
// Where the system keeps no seat data, nobody is ever at the console and nothing is posted.
#ifndef TIDEMARK_PLATFORM_NVLOGINLOGOUTNOTIFIER_H_
#define TIDEMARK_PLATFORM_NVLOGINLOGOUTNOTIFIER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ConsoleUserMonitor.h"
#include "platform/RunLoop.h"
#include "support/NotificationCenter.h"

inline constexpr const char* NVLoginNotification = "NVLoginNotification";
inline constexpr const char* NVLogoutNotification = "NVLogoutNotification";
inline constexpr const char* NVLoginLogoutNotifierUsernameKey = "NVLoginLogoutNotifierUsernameKey";
inline constexpr const char* NVLoginLogoutNotifierUIDKey = "NVLoginLogoutNotifierUIDKey";
inline constexpr const char* NVLoginLogoutNotifierGIDKey = "NVLoginLogoutNotifierGIDKey";

class NVLoginLogoutNotifier {
 public:
  // The process's notifier: main run loop, default notification centre. Created on first use.
  static NVLoginLogoutNotifier& sharedInstance();

  // Posts a login at once when someone is at the console, and again firstNotificationDelay
  // seconds later for a real user (uid above 500, or 201), for observers that registered after
  // the notifier was made. Used on loop's thread.
  NVLoginLogoutNotifier(tdm::RunLoop& loop, tdm::NotificationCenter& center,
                        double firstNotificationDelay = 3.0);
  ~NVLoginLogoutNotifier();
  NVLoginLogoutNotifier(const NVLoginLogoutNotifier&) = delete;
  NVLoginLogoutNotifier& operator=(const NVLoginLogoutNotifier&) = delete;

  // The tracked console user; any thread. 0xFFFFFFFF (-1) means nobody.
  std::string currentUsername() const;
  uint32_t currentUID() const;
  uint32_t currentGID() const;

  // Reads the console user and posts a logout for the previous one and a login for the new one
  // when it changed.
  void processCallback();

 private:
  void installCallbacks();
  void delayedFirstNotification();
  void send(const char* name, const tdm::ConsoleUser& user);

  tdm::RunLoop& loop_;
  tdm::NotificationCenter& center_;
  double firstNotificationDelay_;
  mutable std::mutex mutex_;
  tdm::ConsoleUser current_;
  bool problemLogged_ = false;
  tdm::ConsoleUserMonitor monitor_;
  std::shared_ptr<tdm::Timer> firstNotificationTimer_;
};

#endif  // TIDEMARK_PLATFORM_NVLOGINLOGOUTNOTIFIER_H_
