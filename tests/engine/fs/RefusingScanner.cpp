/*
 * Refuses every open of one file through a fanotify permission listener on its own thread. The
 * destructor writes a byte to a pipe to wake that thread, joins it, then closes the descriptors.
 * Any failed setup step leaves fd_ at -1, so no thread starts and the destructor does nothing.
 */
#include "engine/fs/RefusingScanner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace tdm::test {

RefusingScanner::RefusingScanner(const std::string& infected) {
  fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (fd_ < 0) return;
  if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, infected.c_str()) != 0 ||
      pipe(stop_) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

RefusingScanner::~RefusingScanner() {
  if (fd_ < 0) return;
  if (write(stop_[1], "x", 1) != 1) {
  }
  thread_.join();
  close(stop_[0]);
  close(stop_[1]);
  close(fd_);
}

void RefusingScanner::serve() {
  char buffer[4096];
  for (;;) {
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A byte on the stop pipe ends the loop even when events are still pending on fd_.
    if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    ssize_t n = read(fd_, buffer, sizeof(buffer));
    for (auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
         n > 0 && FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
      struct fanotify_response response = {event->fd, FAN_DENY};
      if (write(fd_, &response, sizeof(response)) != sizeof(response)) {
      }
      close(event->fd);
    }
  }
}

}  // namespace tdm::test
