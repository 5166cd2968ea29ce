// Giving up root for the rest of the process.
#ifndef TIDEMARK_PLATFORM_PRIVILEGEDROP_H_
#define TIDEMARK_PLATFORM_PRIVILEGEDROP_H_

#include <sys/types.h>

#include <string>

namespace tdm {

// Makes the real and effective user (and group, and supplementary groups) of the process the
// given user, for good. A user missing from the password database gets the group with the same
// number and no supplementary groups. False, with a reason, when anything fails; the caller must
// not go on as root then.
bool becomeUser(uid_t uid, std::string* error);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_PRIVILEGEDROP_H_
