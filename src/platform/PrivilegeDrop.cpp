#include "platform/PrivilegeDrop.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ProcessIdentity.h"

namespace tdm {

bool becomeUser(uid_t uid, std::string* error) {
  // Whether or not it all succeeds, the identity kept for access decisions may be out of date.
  auto fail = [&](const char* what) {
    rereadProcessIdentity();
    if (error != nullptr) *error = std::string(what) + ": " + strerror(errno);
    return false;
  };
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
  // Groups first: once the user is no longer root, they can no longer be changed.
  gid_t gid = found != nullptr ? found->pw_gid : static_cast<gid_t>(uid);
  if (found != nullptr) {
    if (initgroups(found->pw_name, gid) != 0) return fail("initgroups");
  } else if (setgroups(0, nullptr) != 0) {
    return fail("setgroups");
  }
  if (setregid(gid, gid) != 0) return fail("setregid");
  if (setreuid(uid, uid) != 0) return fail("setreuid");
  if (getuid() != uid || geteuid() != uid) {
    errno = EPERM;
    return fail("setreuid");
  }
  rereadProcessIdentity();
  return true;
}

}  // namespace tdm
