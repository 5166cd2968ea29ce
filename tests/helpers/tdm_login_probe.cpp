// Runs the login notifier against seat data that a test controls.
//   tdm_login_probe SEAT_DATA_FOLDER FIRST_NOTIFICATION_DELAY
// In a mount namespace of its own, the folder is mounted over /run/systemd, where logind keeps
// its seats and sessions (the test writes seats/seat0 and sessions/<id> there). Prints "ready
// <uid>" once the notifier exists, "login|logout <uid> <gid> <name>" for every notification, and
// "settled" just after the delayed first notification was due.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/NVLoginLogoutNotifier.h"
#include "platform/RunLoop.h"
#include "support/Log.h"

namespace {

bool enterSeatData(const char* folder) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  struct stat st;
  if (stat("/run/systemd", &st) != 0) {
    // No mount point: give this namespace a /run of its own to make one in.
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return false;
    if (mkdir("/run/systemd", 0755) != 0) return false;
  }
  return mount(folder, "/run/systemd", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tdm_login_probe SEAT_DATA_FOLDER DELAY\n");
    return 64;
  }
  tdm::log::setIdentity("tdm_login_probe");
  tdm::log::setMirrorToStandardError(true);
  if (!enterSeatData(argv[1])) {
    printf("cannot mount %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  double delay = atof(argv[2]);
  auto& center = tdm::NotificationCenter::defaultCenter();
  for (const char* name : {NVLoginNotification, NVLogoutNotification}) {
    std::string word = name == NVLoginNotification ? "login" : "logout";
    center.addObserver(name, [word](const tdm::Notification& n) {
      printf("%s %lld %lld %s\n", word.c_str(),
             static_cast<long long>(n.userInfo.get(NVLoginLogoutNotifierUIDKey).asInt()),
             static_cast<long long>(n.userInfo.get(NVLoginLogoutNotifierGIDKey).asInt()),
             n.userInfo.get(NVLoginLogoutNotifierUsernameKey).asString().c_str());
      fflush(stdout);
    });
  }
  auto& loop = tdm::RunLoop::main();
  NVLoginLogoutNotifier notifier(loop, center, delay);
  printf("ready %lld\n", static_cast<long long>(static_cast<int32_t>(notifier.currentUID())));
  fflush(stdout);
  // Due after the notifier's own timer, so it fires after it on the same loop.
  auto settled = loop.addTimer(delay + 0.05, 0, [](tdm::Timer&) {
    printf("settled\n");
    fflush(stdout);
  });
  loop.run();
  return 0;
}
