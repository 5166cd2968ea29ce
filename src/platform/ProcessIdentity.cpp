/*
 * Tells the file layer which user and groups the process acts as, and turns an item's owner, group
 * and mode into read/write/search bits. Each thread caches its effective ids and reads them again
 * only when the shared generation counter has moved, which rereadProcessIdentity does. The group
 * list is read once per process. accessForCurrentUser passes the cached user to accessForUser.
 */
#include "platform/ProcessIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace tdm {

namespace {

// The copy path asks for the identity for every item: each thread reads it once and keeps it
// until becomeUser moves the generation on.
std::atomic<uint64_t> identityGeneration{1};

// Generation 0 never matches the counter, which starts at 1 and only grows, so a thread's first
// call always reads the ids.
struct KeptIdentity {
  uint64_t generation = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

const KeptIdentity& keptIdentity() {
  thread_local KeptIdentity kept;
  uint64_t generation = identityGeneration.load(std::memory_order_acquire);
  if (kept.generation != generation) {
    kept.uid = geteuid();
    kept.gid = getegid();
    kept.generation = generation;
  }
  return kept;
}

}  // namespace

uint32_t effectiveUserID() {
  return keptIdentity().uid;
}
uint32_t effectiveGroupID() {
  return keptIdentity().gid;
}
bool runningAsRoot() {
  return keptIdentity().uid == 0;
}
void rereadProcessIdentity() {
  identityGeneration.fetch_add(1, std::memory_order_acq_rel);
}

const std::vector<uint32_t>& processGroups() {
  static const std::vector<uint32_t> groups = [] {
    std::vector<uint32_t> result{static_cast<uint32_t>(getegid())};
    long max = sysconf(_SC_NGROUPS_MAX);
    if (max <= 0) max = 65536;
    std::vector<gid_t> list(static_cast<size_t>(max));
    int n = getgroups(static_cast<int>(list.size()), list.data());
    for (int i = 0; i < n; i++) {
      if (std::find(result.begin(), result.end(), list[i]) == result.end()) {
        result.push_back(list[i]);
      }
    }
    return result;
  }();
  return groups;
}

uint8_t accessForCurrentUser(uint32_t uid, uint32_t gid, uint32_t mode) {
  return accessForUser(effectiveUserID(), uid, gid, mode);
}

uint8_t accessForUser(uint32_t euid, uint32_t uid, uint32_t gid, uint32_t mode) {
  if (euid == 0) return 7;
  // The first match wins. With mode 0754 the owner gets 7, a member of the item's group 5, and
  // anyone else 4.
  if (euid == uid) return (mode >> 6) & 7;
  const auto& groups = processGroups();
  if (std::find(groups.begin(), groups.end(), gid) != groups.end()) return (mode >> 3) & 7;
  return mode & 7;
}

}  // namespace tdm
