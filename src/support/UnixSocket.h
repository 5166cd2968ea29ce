// Small helpers for local stream sockets: safe connects, I/O against a deadline, peer identity.
#ifndef TIDEMARK_SUPPORT_UNIXSOCKET_H_
#define TIDEMARK_SUPPORT_UNIXSOCKET_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tdm {

struct PeerCredentials {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  pid_t pid = 0;
};

namespace unixsocket {

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadlineAfter(double seconds);

// Connects a non-blocking stream socket to the socket file at path. The last component must be
// a socket and is never followed as a symbolic link, so a link planted in a shared folder cannot
// redirect the connection. Returns the socket, or -1 with *error set to an errno value
// (ENOENT, ENOTSOCK, ECONNREFUSED, EACCES, ETIMEDOUT, ...).
int connectNoFollow(const std::string& path, Deadline deadline, int* error);

enum class IoStatus { Ok, TimedOut, Closed, Failed };

// Writes all bytes to a non-blocking socket (no SIGPIPE).
IoStatus writeAll(int fd, std::string_view bytes, Deadline deadline);
// Reads exactly size bytes from a non-blocking socket; Closed when the peer closes first.
IoStatus readExact(int fd, char* buffer, size_t size, Deadline deadline);

// The identity of the process at the other end (SO_PEERCRED).
bool peerCredentials(int fd, PeerCredentials* credentials);

// "/proc/self/fd/<fd>[/<name>]": a path that reaches a file through an open descriptor,
// whatever the length of its real path.
std::string descriptorPath(int fd, std::string_view name = {});

}  // namespace unixsocket
}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_UNIXSOCKET_H_
