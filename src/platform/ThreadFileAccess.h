// Lets the calling thread reach files with one user's rights while the process keeps its own.
//
// A run that is root's may still have to write into a user's folder (the user's script
// document). Done as root by path, a link or a renamed folder planted by that user could send
// the write anywhere. While an object of this class lives, the calling thread's file-system
// user, group and supplementary groups are the user's, so such a write can only land where the
// user could write anyway. Other threads keep their identity (the kernel keeps credentials per
// thread; the raw system calls are used so that the C library does not apply the change to
// every thread).
#ifndef TIDEMARK_PLATFORM_THREADFILEACCESS_H_
#define TIDEMARK_PLATFORM_THREADFILEACCESS_H_

#include <sys/types.h>

#include <vector>

namespace tdm {

class ThreadFileAccess {
 public:
  // Takes on uid's rights (its primary group, or the group of the same number for a user
  // missing from the password database, and its supplementary groups). Changes nothing when
  // the thread does not run as root or uid is root. When the change cannot be made, active()
  // stays false and nothing is changed: a caller that must not write as root then does not.
  explicit ThreadFileAccess(uid_t uid);
  // Gives the thread its own rights back.
  ~ThreadFileAccess();
  ThreadFileAccess(const ThreadFileAccess&) = delete;
  ThreadFileAccess& operator=(const ThreadFileAccess&) = delete;

  // True while the thread acts as the user.
  bool active() const { return active_; }

 private:
  void restore();

  bool active_ = false;
  gid_t savedGroup_ = 0;
  std::vector<gid_t> savedGroups_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_THREADFILEACCESS_H_
