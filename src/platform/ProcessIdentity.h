// Who the running process is, as the file layer needs it for access decisions.
#ifndef TIDEMARK_PLATFORM_PROCESSIDENTITY_H_
#define TIDEMARK_PLATFORM_PROCESSIDENTITY_H_

#include <cstdint>
#include <vector>

namespace tdm {

// The effective user and group of the calling thread (credentials are per thread on Linux),
// read on a thread's first call and kept: the process changes them through becomeUser
// (PrivilegeDrop.h), which has every thread read them again. A thread that changes its own
// credentials with raw system calls does so before its first call.
uint32_t effectiveUserID();
uint32_t effectiveGroupID();
bool runningAsRoot();
// Makes every thread read its identity again at its next call.
void rereadProcessIdentity();

// The process's groups: the effective group and the supplementary groups, read once on first
// use and kept for the life of the process.
const std::vector<uint32_t>& processGroups();

// Access that the calling thread's user has to an item with this owner, group and mode, as
// read (4), write (2) and search/execute (1) bits. Root has all three.
uint8_t accessForCurrentUser(uint32_t uid, uint32_t gid, uint32_t mode);
// The same for a given effective user (of this process, with its groups).
uint8_t accessForUser(uint32_t euid, uint32_t uid, uint32_t gid, uint32_t mode);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_PROCESSIDENTITY_H_
