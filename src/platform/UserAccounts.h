// What the password and group databases say about a user.
#ifndef TIDEMARK_PLATFORM_USERACCOUNTS_H_
#define TIDEMARK_PLATFORM_USERACCOUNTS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tdm {

class UserAccounts {
 public:
  // Root, or a member of one of the administrators' groups ("sudo", "wheel", "admin").
  static bool isAdministrator(uid_t uid);
  // The user's primary group; nullopt for an unknown user.
  static std::optional<gid_t> primaryGroup(uid_t uid);
  // "HOME=", "USER=" and "LOGNAME=" entries for a program started as the user; none for an
  // unknown user.
  static std::vector<std::string> loginEnvironment(uid_t uid);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_USERACCOUNTS_H_
