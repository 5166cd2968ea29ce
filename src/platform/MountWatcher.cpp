#include "platform/MountWatcher.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/RunLoop.h"
#include "support/Log.h"

namespace tdm {

namespace {

constexpr const char* kMountTablePath = "/proc/self/mountinfo";

// What makes two lines one mount. Options are left out: a remount that only changes them is
// neither a new mount nor a removed one.
auto identity(const MountEntry& e) {
  return std::tie(e.mountPoint, e.major, e.minor, e.root, e.source, e.fsType);
}

bool lessByIdentity(const MountEntry& a, const MountEntry& b) {
  return identity(a) < identity(b);
}

// The entries of `from` that `other` lacks, counting repeated mounts one by one (the same file
// system may be mounted on the same place twice, one hiding the other).
std::vector<MountEntry> missingFrom(const std::vector<MountEntry>& from,
                                    const std::vector<MountEntry>& other) {
  std::vector<MountEntry> result;
  std::set_difference(from.begin(), from.end(), other.begin(), other.end(),
                      std::back_inserter(result), lessByIdentity);
  return result;
}

}  // namespace

MountWatcher::MountWatcher(RunLoop& loop, Callback appeared, Callback disappeared)
    : loop_(loop), appeared_(std::move(appeared)), disappeared_(std::move(disappeared)) {
  loop_.perform([this] { start(); }, true);
}

MountWatcher::~MountWatcher() {
  loop_.perform([this] { stop(); }, true);
}

void MountWatcher::start() {
  fd_ = open(kMountTablePath, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("cannot open ") + kMountTablePath + ": " + strerror(errno);
    log::log("Mounts are not watched: {}", error_);
    return;
  }
  // The table is read after opening: a change in between marks the descriptor, and is found by
  // the next comparison.
  if (!readTable(&last_)) {
    close(fd_);
    fd_ = -1;
    log::log("Mounts are not watched: {}", error_);
    return;
  }
  source_ = loop_.addFd(fd_, EPOLLPRI, [this](uint32_t) { tableChanged(); });
}

void MountWatcher::stop() {
  source_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool MountWatcher::readTable(std::vector<MountEntry>* entries) {
  std::string text;
  char buffer[16384];
  if (lseek(fd_, 0, SEEK_SET) < 0) {
    error_ = std::string("cannot read ") + kMountTablePath + ": " + strerror(errno);
    return false;
  }
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::string("cannot read ") + kMountTablePath + ": " + strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  *entries = MountTable::parse(text).entries();
  std::sort(entries->begin(), entries->end(), lessByIdentity);
  return true;
}

void MountWatcher::tableChanged() {
  std::vector<MountEntry> now;
  if (!readTable(&now)) {
    log::log("Mount table not read after a change: {}", error_);
    return;
  }
  std::vector<MountEntry> gone = missingFrom(last_, now);
  std::vector<MountEntry> added = missingFrom(now, last_);
  last_ = std::move(now);
  // The callbacks may destroy other watchers of this loop but not this one; they run after the
  // state is updated, so a callback that reads the table sees what it is told.
  if (disappeared_) {
    for (const MountEntry& entry : gone)
      disappeared_(entry);
  }
  if (appeared_) {
    for (const MountEntry& entry : added)
      appeared_(entry);
  }
}

}  // namespace tdm
