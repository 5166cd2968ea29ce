/*
 * Asks logind for the active session on seat0, counts a greeter session as nobody, and resolves
 * the session's uid through the password database into a name and group. start registers the login
 * monitor's descriptor with the run loop, and each wake-up flushes the monitor before calling the
 * caller back. The destructor drops that loop source before releasing the monitor it watches.
 */
#include "platform/ConsoleUserMonitor.h"

#include <pwd.h>
#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tdm {

namespace {

constexpr const char* kSeat = "seat0";

// Frees a string that sd-login allocated for the caller, on every return path.
struct FreeString {
  char* p = nullptr;
  ~FreeString() { free(p); }
};

}  // namespace

ConsoleUserMonitor::~ConsoleUserMonitor() {
  source_.reset();
  sd_login_monitor_unref(monitor_);
}

ConsoleUser ConsoleUserMonitor::current(std::string* problem) {
  ConsoleUser user;
  FreeString session;
  uid_t uid = 0;
  int r = sd_seat_get_active(kSeat, &session.p, &uid);
  if (r < 0) {
    // ENODATA: the seat exists and nobody is active on it. Anything else: no seat data at all.
    if (r != -ENODATA && problem != nullptr) {
      *problem = std::string("cannot read the active session of ") + kSeat + ": " + strerror(-r);
    }
    return user;
  }
  FreeString sessionClass;
  // A class that cannot be read is not taken as a greeter, so the session's user still counts.
  if (sd_session_get_class(session.p, &sessionClass.p) >= 0 &&
      strcmp(sessionClass.p, "greeter") == 0) {
    return user;
  }
  user.uid = uid;
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // Any lookup failure, including a buffer too small for the entry, leaves gid at kNobody and
  // falls back to the numeric name.
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    user.name = pw.pw_name;
    user.gid = pw.pw_gid;
  } else {
    user.name = std::to_string(uid);  // a session user unknown to this system's databases
  }
  return user;
}

bool ConsoleUserMonitor::start(RunLoop& loop, std::function<void()> onChange, std::string* error) {
  int r = sd_login_monitor_new("seat", &monitor_);
  if (r < 0) {
    *error = std::string("cannot watch the seats: ") + strerror(-r);
    monitor_ = nullptr;
    return false;
  }
  auto changed = [this, onChange] {
    // Resets the monitor's wake-up state, so the descriptor is not reported ready again for
    // changes already seen.
    sd_login_monitor_flush(monitor_);
    onChange();
  };
  source_ = loop.addFd(sd_login_monitor_get_fd(monitor_),
                       static_cast<uint32_t>(sd_login_monitor_get_events(monitor_)),
                       [changed](uint32_t) { changed(); });
  return true;
}

}  // namespace tdm
