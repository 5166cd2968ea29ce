#include "common/TestUsers.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

extern char** environ;

namespace tdm::test {

namespace {

std::optional<TestUser> lookUp(const std::string& name) {
  struct passwd entry, *result = nullptr;
  char buffer[4096];
  if (getpwnam_r(name.c_str(), &entry, buffer, sizeof(buffer), &result) != 0 || !result) {
    return std::nullopt;
  }
  return TestUser{name, result->pw_uid, result->pw_gid};
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<TestUser> ensureTestUser(const std::string& name) {
  if (auto user = lookUp(name)) return user;
  if (geteuid() != 0) return std::nullopt;
  // Another test process may create it at the same moment: look again whatever useradd says.
  // A useradd that finds the password file locked by the other one fails at once; the other
  // one's user appears a moment later.
  for (int attempt = 0; attempt < 50; attempt++) {
    run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    if (auto user = lookUp(name)) return user;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

void runAsUser(const TestUser& user, const std::function<void()>& fn) {
  std::exception_ptr failure;
  std::thread worker([&] {
    // Raw system calls change only this thread's credentials (the C library would change
    // every thread's).
    if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
        syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
        syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) {
      failure = std::make_exception_ptr(std::runtime_error("cannot become " + user.name));
      return;
    }
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tdm::test
