#include "platform/PrivilegeDrop.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ProcessIdentity.h"

namespace tdm {

UserCredentials credentialsOfUser(uid_t uid) {
  UserCredentials credentials;
  credentials.uid = uid;
  credentials.gid = static_cast<gid_t>(uid);
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
  if (found == nullptr) return credentials;
  credentials.gid = found->pw_gid;
  int count = 64;
  for (int attempt = 0; attempt < 8; attempt++) {
    credentials.groups.assign(static_cast<size_t>(count), 0);
    int asked = count;
    if (getgrouplist(found->pw_name, found->pw_gid, credentials.groups.data(), &count) >= 0) {
      credentials.groups.resize(static_cast<size_t>(count));
      return credentials;
    }
    if (count <= asked) count = asked * 2;
  }
  // A user in that many groups gets only the primary one rather than some arbitrary part.
  credentials.groups = {found->pw_gid};
  return credentials;
}

bool becomeUser(uid_t uid, std::string* error) {
  // Whether or not it all succeeds, the identity kept for access decisions may be out of date.
  auto fail = [&](const char* what) {
    rereadProcessIdentity();
    if (error != nullptr) *error = std::string(what) + ": " + strerror(errno);
    return false;
  };
  UserCredentials credentials = credentialsOfUser(uid);
  // Groups first: once the user is no longer root, they can no longer be changed.
  if (setgroups(credentials.groups.size(), credentials.groups.data()) != 0) {
    return fail("setgroups");
  }
  if (setresgid(credentials.gid, credentials.gid, credentials.gid) != 0) return fail("setresgid");
  if (setresuid(uid, uid, uid) != 0) return fail("setresuid");
  uid_t real, effective, saved;
  if (getresuid(&real, &effective, &saved) != 0 || real != uid || effective != uid ||
      saved != uid) {
    errno = EPERM;
    return fail("setresuid");
  }
  rereadProcessIdentity();
  return true;
}

}  // namespace tdm
