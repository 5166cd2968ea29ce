#include "common/TestUser.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>

#include "common/TestProcess.h"

namespace tdm::test {

namespace {

std::optional<uid_t> lookUp(const std::string& name) {
  struct passwd* pw = getpwnam(name.c_str());
  if (pw == nullptr) return std::nullopt;
  return pw->pw_uid;
}

}  // namespace

std::optional<uid_t> ensureTestUser(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto uid = lookUp(name)) return uid;
  if (geteuid() != 0) return std::nullopt;
  // Several test processes may race here: a loser's useradd fails, and the lookup finds the
  // winner's user.
  for (const char* useradd : {"/usr/sbin/useradd", "/sbin/useradd"}) {
    if (access(useradd, X_OK) != 0) continue;
    auto process = TestProcess::start(
        {useradd, "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    if (process) process->wait();
    break;
  }
  return lookUp(name);
}

}  // namespace tdm::test
