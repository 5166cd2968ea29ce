/*
 * Holds the test offset in offset_, read at construction and again whenever an inotify event on
 * the file's folder names the file; now() adds it to the system date. The run loop serves the
 * watch, and `changed` runs only after a reread that altered the value.
 */
#include "platform/WallClock.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/RunLoop.h"
#include "support/FileUtil.h"

namespace tdm {

WallClock::WallClock(RunLoop& loop, std::string offsetFile, std::function<void()> changed)
    : offsetFile_(std::move(offsetFile)), changed_(std::move(changed)) {
  if (offsetFile_.empty()) return;
  size_t slash = offsetFile_.find_last_of('/');
  // With no slash, the current directory is watched and the whole path is the name that events are
  // compared with.
  std::string folder = slash == std::string::npos ? "." : offsetFile_.substr(0, slash);
  offsetName_ = slash == std::string::npos ? offsetFile_ : offsetFile_.substr(slash + 1);
  readOffset();
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // If the watch cannot be set up, the offset read above stays for the clock's whole life.
  if (inotifyFd_ < 0) return;
  // The folder, not the file: a test may replace the file by renaming a new one over it.
  if (inotify_add_watch(inotifyFd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(inotifyFd_);
    inotifyFd_ = -1;
    return;
  }
  source_ = loop.addFd(inotifyFd_, EPOLLIN, [this](uint32_t) { onEvents(); });
}

WallClock::~WallClock() {
  source_.reset();
  if (inotifyFd_ >= 0) close(inotifyFd_);
}

std::string WallClock::offsetFileFromEnvironment() {
  const char* file = getenv(kOffsetFileVariable);
  return file != nullptr ? file : "";
}

Date WallClock::now() const {
  return Date{Date::now().seconds + offset_};
}

void WallClock::readOffset() {
  std::string text;
  double offset = 0;
  if (readFile(offsetFile_, &text, nullptr)) {
    char* end = nullptr;
    double parsed = strtod(text.c_str(), &end);
    // Missing, unparsable or non-finite text leaves the offset at 0; "3600\n" gives 3600, since
    // strtod stops at the newline.
    if (end != text.c_str() && std::isfinite(parsed)) offset = parsed;
  }
  offset_ = offset;
}

void WallClock::onEvents() {
  alignas(struct inotify_event) char buffer[4096];
  bool ours = false;
  for (;;) {
    // The descriptor is non-blocking, so the reads drain every pending event and stop at EAGAIN;
    // each record is followed by its name, len bytes long.
    ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<struct inotify_event*>(at);
      if (event->len > 0 && offsetName_ == event->name) ours = true;
      at += sizeof(struct inotify_event) + event->len;
    }
  }
  if (!ours) return;
  double before = offset_;
  readOffset();
  if (offset_ != before && changed_) changed_();
}

}  // namespace tdm
