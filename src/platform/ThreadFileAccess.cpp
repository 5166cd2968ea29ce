#include "platform/ThreadFileAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace tdm {

namespace {

long threadSetGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.data());
}

// The user's groups as the password and group databases give them.
std::vector<gid_t> groupsOf(uid_t uid, gid_t* primary) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    *primary = static_cast<gid_t>(uid);
    return {*primary};
  }
  *primary = pw.pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

}  // namespace

ThreadFileAccess::ThreadFileAccess(uid_t uid) {
  if (uid == 0 || geteuid() != 0) return;
  gid_t primary = 0;
  std::vector<gid_t> groups = groupsOf(uid, &primary);
  int count = getgroups(0, nullptr);
  if (count < 0) return;
  savedGroups_.resize(static_cast<size_t>(count));
  if (count > 0 && getgroups(count, savedGroups_.data()) != count) return;
  if (threadSetGroups(groups) != 0) return;
  savedGroup_ = static_cast<gid_t>(syscall(SYS_setfsgid, primary));
  syscall(SYS_setfsuid, uid);
  // The calls report the previous value, not a failure: read back what is now in force.
  active_ = static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid;
  if (!active_) restore();
}

ThreadFileAccess::~ThreadFileAccess() {
  if (active_) restore();
}

void ThreadFileAccess::restore() {
  syscall(SYS_setfsuid, 0);
  syscall(SYS_setfsgid, savedGroup_);
  // A thread left with a user's groups would be a thread with wrong rights for the rest of the
  // run.
  if (threadSetGroups(savedGroups_) != 0) std::abort();
}

}  // namespace tdm
