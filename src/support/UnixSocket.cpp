/*
 * Implements the local-socket helpers on Linux interfaces: O_PATH, /proc/self/fd and SO_PEERCRED.
 * A connect opens the socket file without following a link, checks that it is a socket, then
 * connects through that descriptor's path. Reads and writes loop over non-blocking calls and sleep
 * in waitFor's poll until the socket is ready. Every wait is bounded by a steady-clock Deadline,
 * usually built by deadlineAfter, and EINTR is retried throughout.
 */
#include "support/UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tdm::unixsocket {

namespace {

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int remainingMs(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // The extra millisecond keeps poll from waking just short of the deadline and spinning. For
  // example, 2.4 ms left truncates to 2 and returns 3. The cap of 1,000,000 ms keeps the value
  // within int.
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count()) + 1;
}

// Waits for readiness; false when the deadline passed first.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int ms = remainingMs(deadline);
    if (ms == 0) return false;
    int r = poll(&p, 1, ms);
    if (r > 0) return true;
    // A timeout (r == 0) or EINTR loops back, recomputes the time left and returns false once it
    // reaches 0.
    if (r < 0 && errno != EINTR) return true;  // let the next call report the error
  }
}

}  // namespace

Deadline deadlineAfter(double seconds) {
  // Zero, negative or NaN seconds give a deadline that has already passed. The 1e7 cap keeps the
  // conversion within the clock's duration.
  if (!(seconds > 0)) return std::chrono::steady_clock::now();
  if (seconds > 1e7) seconds = 1e7;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

std::string descriptorPath(int fd, std::string_view name) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) path.append("/").append(name);
  return path;
}

int connectNoFollow(const std::string& path, Deadline deadline, int* error) {
  // O_PATH opens the entry itself without needing read rights. O_NOFOLLOW makes a symbolic link
  // fail with ELOOP, which the caller sees as ENOTSOCK.
  int pathFd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) {
    *error = errno == ELOOP ? ENOTSOCK : errno;
    return -1;
  }
  struct stat st;
  if (fstat(pathFd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    *error = ENOTSOCK;
    close(pathFd);
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    close(pathFd);
    return -1;
  }
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Connecting through /proc/self/fd/<pathFd> reaches the very inode that fstat checked. The path
  // is short enough to fit sun_path whatever the length of the real path.
  std::string target = descriptorPath(pathFd);
  memcpy(addr.sun_path, target.c_str(), target.size() + 1);
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    // Retries every 5 ms while time remains; EAGAIN at or after the deadline is reported as
    // ETIMEDOUT.
    if (errno == EAGAIN && remainingMs(deadline) > 0) {
      // The server's backlog is full; a local connect does not queue, so try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    *error = errno == EAGAIN ? ETIMEDOUT : errno;
    close(fd);
    close(pathFd);
    return -1;
  }
  // pathFd is needed only for connect; closing it leaves the connected socket open.
  close(pathFd);
  return fd;
}

IoStatus writeAll(int fd, std::string_view bytes, Deadline deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer produce EPIPE instead of raising SIGPIPE.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) return IoStatus::TimedOut;
      continue;
    }
    // EPIPE means the peer closed and returns Closed; any other error returns Failed.
    return n < 0 && errno == EPIPE ? IoStatus::Closed : IoStatus::Failed;
  }
  return IoStatus::Ok;
}

IoStatus readExact(int fd, char* buffer, size_t size, Deadline deadline) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = recv(fd, buffer + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A return of 0 is the end of the stream: the peer closed before size bytes arrived, and any
    // bytes already read stay in buffer.
    if (n == 0) return IoStatus::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline)) return IoStatus::TimedOut;
      continue;
    }
    // ECONNRESET is treated like the end of the stream.
    return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Failed;
  }
  return IoStatus::Ok;
}

bool peerCredentials(int fd, PeerCredentials* credentials) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  // The credentials are left untouched when getsockopt fails.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  credentials->uid = cred.uid;
  credentials->gid = cred.gid;
  credentials->pid = cred.pid;
  return true;
}

}  // namespace tdm::unixsocket
