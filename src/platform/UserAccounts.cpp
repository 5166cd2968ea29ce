/*
 * Answers questions about a user from the password and group databases through the reentrant
 * lookups. Each call looks the user up again, and an unknown user or a failed lookup gives false,
 * nullopt or no entries.
 */
#include "platform/UserAccounts.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

namespace tdm {

namespace {

struct Account {
  std::string name;
  gid_t gid = 0;
  std::string home;
};

std::optional<Account> lookUp(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A record larger than the 16 KiB buffer makes getpwuid_r fail with ERANGE, and the user is then
  // treated as unknown.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return Account{pw.pw_name, pw.pw_gid, pw.pw_dir != nullptr ? pw.pw_dir : "/"};
}

}  // namespace

bool UserAccounts::isAdministrator(uid_t uid) {
  if (uid == 0) return true;
  auto account = lookUp(uid);
  if (!account) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // getgrouplist returns -1 when the array is too small and sets count to the number needed. The
  // array then grows to that number plus 64 and the call is retried.
  while (getgrouplist(account->name.c_str(), account->gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(count));
  for (const char* name : {"sudo", "wheel", "admin"}) {
    std::vector<char> buf(16384);
    struct group gr;
    struct group* found = nullptr;
    if (getgrnam_r(name, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) continue;
    for (gid_t g : groups) {
      if (g == gr.gr_gid) return true;
    }
  }
  return false;
}

std::optional<gid_t> UserAccounts::primaryGroup(uid_t uid) {
  auto account = lookUp(uid);
  if (!account) return std::nullopt;
  return account->gid;
}

std::vector<std::string> UserAccounts::loginEnvironment(uid_t uid) {
  auto account = lookUp(uid);
  if (!account) return {};
  return {"HOME=" + account->home, "USER=" + account->name, "LOGNAME=" + account->name};
}

}  // namespace tdm
