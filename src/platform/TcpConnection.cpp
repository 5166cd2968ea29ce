/*
 * A TCP client bounded by deadlines. connect resolves the host on a detached thread, then tries
 * each address with its own share of the remaining time through a non-blocking connect. writeAll
 * and readSome alternate between one attempt and a poll until they finish or the deadline passes.
 * trySend and tryReceive make a single attempt and leave the waiting to their caller, through
 * waitReadable and waitWritable. A failed call keeps its errno in lastError_.
 */
#include "platform/TcpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tdm {

namespace {

int remainingMs(TcpConnection::Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Truncation is offset by one millisecond so that a wait does not end before the deadline (2.4
  // ms left gives 2, then 3). The cap of 1000000 ms keeps the int given to poll from overflowing
  // on a far deadline.
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count()) + 1;
}

// 1: ready, 0: the deadline passed, -1: poll failed.
int waitFor(int fd, short events, TcpConnection::Deadline deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int ms = remainingMs(deadline);
    // The time left is measured again before each poll, so a poll interrupted by EINTR resumes
    // with what remains.
    if (ms == 0) return 0;
    int r = poll(&p, 1, ms);
    // Any revents, POLLERR and POLLHUP included, counts as ready; the next call on the socket
    // reports the error.
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

struct Address {
  sockaddr_storage storage;
  socklen_t length;
};

// What the resolver thread hands over; shared, so that a caller that stops waiting leaves the
// thread something valid to finish with.
struct Resolution {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  std::vector<Address> addresses;
};

std::vector<Address> resolve(const std::string& host, uint16_t port,
                             TcpConnection::Deadline deadline, std::string* error) {
  // The thread and this function share the state, so whichever of them finishes last frees it.
  auto state = std::make_shared<Resolution>();
  std::string service = std::to_string(port);
  // The host and service are captured by value, because the thread can outlive this call.
  std::thread([state, host, service] {
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::vector<Address> found;
    for (struct addrinfo* a = list; a != nullptr; a = a->ai_next) {
      // An address too long for sockaddr_storage is skipped.
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Address address = {};
      memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
      address.length = a->ai_addrlen;
      found.push_back(address);
    }
    if (list != nullptr) freeaddrinfo(list);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->status = status;
    state->addresses = std::move(found);
    state->finished = true;
    state->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mutex);
  // On timeout the thread keeps running and later fills in state that nobody reads.
  if (!state->done.wait_until(lock, deadline, [&] { return state->finished; })) {
    *error = "cannot resolve " + host + ": no answer in time";
    return {};
  }
  if (state->status != 0) {
    *error = "cannot resolve " + host + ": " + gai_strerror(state->status);
    return {};
  }
  // A successful lookup with no address also returns an empty list, which connect treats as a
  // Resolve failure.
  if (state->addresses.empty()) *error = "cannot resolve " + host + ": no address";
  return state->addresses;
}

std::string numericAddress(const Address& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, text,
              sizeof text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, text,
              sizeof text);
  }
  return text;
}

// A connected socket, or -1 with errno set.
int connectTo(const Address& address, TcpConnection::Deadline deadline) {
  int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // errno is set after close, so close cannot overwrite the reason that is returned.
  auto fail = [fd](int error) {
    close(fd);
    errno = error;
    return -1;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    // EINTR on a non-blocking connect leaves the attempt going on, so it is waited for like
    // EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    int ready = waitFor(fd, POLLOUT, deadline);
    if (ready == 0) return fail(ETIMEDOUT);
    if (ready < 0) return fail(errno);
    int soError = 0;
    socklen_t length = sizeof soError;
    // Writability only means that the attempt has ended; SO_ERROR tells whether it succeeded, for
    // example ECONNREFUSED.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) return fail(errno);
    if (soError != 0) return fail(soError);
  }
  // Commands are short and each waits for its reply: no reason to hold them back.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

std::unique_ptr<TcpConnection> TcpConnection::connect(const std::string& host, uint16_t port,
                                                      Deadline deadline, ConnectFailure* failure,
                                                      std::string* error) {
  std::string reason;
  std::vector<Address> addresses = resolve(host, port, deadline, &reason);
  if (addresses.empty()) {
    *failure = ConnectFailure::Resolve;
    *error = reason;
    return nullptr;
  }
  for (size_t i = 0; i < addresses.size(); i++) {
    const Address& address = addresses[i];
    // An address that swallows packets must not leave the others no time: each gets its share
    // of what is left.
    auto now = std::chrono::steady_clock::now();
    // With 3 addresses and 9 s left, the first gets 3 s. If it uses all 3 s, the second gets 6/2 =
    // 3 s, and the last gets whatever then remains.
    Deadline own = deadline <= now
                       ? deadline
                       : now + (deadline - now) / static_cast<long>(addresses.size() - i);
    int fd = connectTo(address, own);
    if (fd >= 0) {
      *failure = ConnectFailure::None;
      return std::unique_ptr<TcpConnection>(new TcpConnection(fd, numericAddress(address)));
    }
    std::string where = numericAddress(address);
    // Brackets keep an IPv6 address apart from the port, as in "[::1]:443".
    if (address.storage.ss_family == AF_INET6) where = "[" + where + "]";
    reason = "cannot connect to " + where + ":" + std::to_string(port) + ": " +
             (errno == ETIMEDOUT ? std::string("no answer in time") : strerror(errno));
    // Once the overall deadline has passed, no more addresses are tried and the latest reason is
    // reported.
    if (remainingMs(deadline) == 0) break;
  }
  *failure = ConnectFailure::Connect;
  *error = reason;
  return nullptr;
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) close(fd_);
}

TcpConnection::IoStatus TcpConnection::writeAll(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT keeps each call from
    // blocking.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A partial send drops only the accepted bytes: with 10 bytes and 4 sent, the next round
      // sends the remaining 6.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = waitFor(fd_, POLLOUT, deadline);
      if (ready == 0) return IoStatus::TimedOut;
      if (ready < 0) {
        lastError_ = errno;
        return IoStatus::Failed;
      }
      continue;
    }
    lastError_ = errno;
    return errno == EPIPE || errno == ECONNRESET ? IoStatus::Closed : IoStatus::Failed;
  }
  return IoStatus::Ok;
}

TcpConnection::IoStatus TcpConnection::readSome(char* buffer, size_t size, size_t* count,
                                                Deadline deadline) {
  *count = 0;
  for (;;) {
    ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      *count = static_cast<size_t>(n);
      return IoStatus::Ok;
    }
    // recv returns 0 when the peer has closed its side.
    if (n == 0) return IoStatus::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int ready = waitFor(fd_, POLLIN, deadline);
      if (ready == 0) return IoStatus::TimedOut;
      if (ready < 0) {
        lastError_ = errno;
        return IoStatus::Failed;
      }
      continue;
    }
    lastError_ = errno;
    // A reset counts as a closed stream; any other errno is a failure.
    return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Failed;
  }
}

long TcpConnection::trySend(const char* bytes, size_t size) {
  for (;;) {
    ssize_t n = send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // errno is kept for the caller as well as stored.
    if (n < 0) lastError_ = errno;
    return n;
  }
}

long TcpConnection::tryReceive(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) lastError_ = errno;
    return n;
  }
}

bool TcpConnection::waitReadable(Deadline deadline) {
  // A poll failure also returns true, which leaves the error to the next send or receive.
  return waitFor(fd_, POLLIN, deadline) != 0;
}

bool TcpConnection::waitWritable(Deadline deadline) {
  return waitFor(fd_, POLLOUT, deadline) != 0;
}

}  // namespace tdm
