#include "common/TestUser.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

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
  const char* useradd =
      access("/usr/sbin/useradd", X_OK) == 0 ? "/usr/sbin/useradd" : "/sbin/useradd";
  // Test processes run in parallel: a useradd that finds the password file locked by another
  // one fails, and the other one's user appears a moment later.
  for (int attempt = 0; attempt < 50; attempt++) {
    auto process = TestProcess::start(
        {useradd, "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    if (process) process->wait();
    if (auto uid = lookUp(name)) return uid;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace tdm::test
