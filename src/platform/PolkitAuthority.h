// Asks the system's authority (polkit, org.freedesktop.PolicyKit1 on the system bus) whether
// a process holds the right to an action.
//
// The daemon asks without allowing interaction: a question answered by a password dialog
// would hold its run loop for as long as the dialog stays open. A client obtains the right
// first (its session's authentication agent asks, e.g. through `pkcheck
// --allow-user-interaction`), and the action's "auth_admin_keep" default keeps it granted to
// that client for a few minutes, during which the daemon's question is answered at once. An
// authority that cannot be reached, or does not answer in time, grants nothing.
//
// Used on one thread at a time.
#ifndef TIDEMARK_PLATFORM_POLKITAUTHORITY_H_
#define TIDEMARK_PLATFORM_POLKITAUTHORITY_H_

#include <sys/types.h>

#include <string>

typedef struct sd_bus sd_bus;

namespace tdm {

class PolkitAuthority {
 public:
  enum class Answer {
    kAuthorized,
    // The right could be had by authenticating, which has not happened.
    kChallenge,
    kNotAuthorized,
    // No authority answered.
    kUnavailable,
  };
  static constexpr double kDefaultTimeout = 5.0;

  // busAddress "" is the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
  explicit PolkitAuthority(std::string busAddress = "", double timeoutSeconds = kDefaultTimeout);
  ~PolkitAuthority();
  PolkitAuthority(const PolkitAuthority&) = delete;
  PolkitAuthority& operator=(const PolkitAuthority&) = delete;

  // Does process pid, of user uid (as the kernel vouched for them, e.g. SO_PEERCRED), hold
  // action? The process is named by its pid and start time, so that a pid used again by
  // another process is not taken for it; a process that is gone, or no longer runs as uid, is
  // refused without asking. *detail says why when the answer is not kAuthorized.
  Answer checkAuthorization(pid_t pid, uid_t uid, const std::string& action, std::string* detail);

  static const char* describe(Answer answer);

 private:
  bool connect(std::string* detail);
  void disconnect();

  std::string busAddress_;
  double timeoutSeconds_;
  sd_bus* bus_ = nullptr;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_POLKITAUTHORITY_H_
