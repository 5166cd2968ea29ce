// Who a process runs as, and giving up root for the rest of the process.
#ifndef TIDEMARK_PLATFORM_PRIVILEGEDROP_H_
#define TIDEMARK_PLATFORM_PRIVILEGEDROP_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace tdm {

// A user with the groups a process of theirs gets.
struct UserCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
};

// The user's primary group and supplementary groups from the account databases. A user missing
// from the password database gets the group with the same number and no other group.
UserCredentials credentialsOfUser(uid_t uid);

// Makes the real, effective and saved user and group of the process (and its supplementary
// groups) the given user's, for good. False, with a reason, when anything fails; the caller
// must not go on as root then.
bool becomeUser(uid_t uid, std::string* error);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_PRIVILEGEDROP_H_
