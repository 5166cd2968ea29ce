/*
 * Receives notifications from other processes on a Unix socket, one notification per connection.
 * listen() runs on the first addObserver: it creates the socket in the notification folder and an
 * AcceptLoop that passes each admitted connection to onConnection. Each Connection sits in
 * connections_ under an id, with a read source and a timer. onReadable gathers one length-prefixed
 * frame until the poster closes, then decodes it and posts it to observers_. Every failure goes
 * through drop, which logs and erases the connection, and erasing closes it.
 */
#include "platform/DistributedNotificationCenter.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SocketFolder.h"
#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/UnixSocket.h"

namespace tdm {

namespace {

// A notification is one short frame: it arrives whole within this time or not at all.
constexpr double kFrameSeconds = 10;

}  // namespace

struct DistributedNotificationCenter::Connection {
  int fd = -1;
  PeerCredentials peer;
  AcceptLoop::Slot slot;
  std::string input;
  std::unique_ptr<EventSource> source;
  std::shared_ptr<Timer> idle;
  // The read source and the timer are stopped before the descriptor is closed, so neither can fire
  // on a closed descriptor.
  ~Connection() {
    source.reset();
    if (idle) idle->invalidate();
    if (fd >= 0) close(fd);
  }
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // Allocated once and never deleted, so the centre is not torn down at exit.
  static DistributedNotificationCenter* center = new DistributedNotificationCenter(RunLoop::main());
  return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter(RunLoop& loop) : loop_(loop) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  // Connections and the accept loop go before the listening socket is unlinked and closed.
  connections_.clear();
  acceptLoop_.reset();
  if (listenFd_ >= 0) {
    // Removed by name through the folder descriptor, so the name removed is the one listen()
    // created there.
    unlinkat(folderFd_, socketFile_.c_str(), 0);
    close(listenFd_);
  }
  if (folderFd_ >= 0) close(folderFd_);
}

size_t DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                           const Dictionary& userInfo, unsigned options) {
  return DistributedNotification::post(name, object, userInfo, options);
}

NotificationCenter::Token DistributedNotificationCenter::addObserver(
    std::string name, NotificationCenter::Observer observer) {
  // Listening starts lazily. Because listenFd_ stays -1 after a failure, a later addObserver tries
  // again.
  if (listenFd_ < 0 && !listen()) return 0;
  return observers_.addObserver(std::move(name), std::move(observer));
}

void DistributedNotificationCenter::removeObserver(NotificationCenter::Token token) {
  observers_.removeObserver(token);
}

void DistributedNotificationCenter::setPrivilegedPeer(AcceptLoop::PrivilegedPeer privileged) {
  privileged_ = std::move(privileged);
  if (acceptLoop_) acceptLoop_->setPrivilegedPeer(privileged_);
}

bool DistributedNotificationCenter::listen() {
  std::string folder = paths::notifyFolder();
  std::string error;
  folderFd_ = openSocketFolder(folder, &error);
  if (folderFd_ < 0) {
    log::log("Cannot observe distributed notifications: {}", error);
    return false;
  }
  // Effective uid, pid and a random suffix make the name distinct for each process.
  socketFile_ =
      std::to_string(geteuid()) + "-" + std::to_string(getpid()) + "-" + randomSuffix(8) + ".sock";
  socketPath_ = folder + "/" + socketFile_;
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The bind path goes through the folder descriptor, so the socket is made in the folder opened
  // above; sun_path also receives the terminating NUL.
  std::string bindPath = unixsocket::descriptorPath(folderFd_, socketFile_);
  memcpy(addr.sun_path, bindPath.c_str(), bindPath.size() + 1);
  // Posters of every user connect: the socket is open to all, like the posting itself.
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      fchmodat(folderFd_, socketFile_.c_str(), 0666, 0) != 0 || ::listen(listenFd_, 128) != 0) {
    log::log("Cannot observe distributed notifications: {}",
             describeErrno("listen", socketPath_, errno));
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    socketPath_.clear();
    return false;
  }
  acceptLoop_ = std::make_unique<AcceptLoop>(
      loop_, listenFd_, "Distributed notifications", AcceptLoop::Limits{},
      [this](int fd, const PeerCredentials& peer, AcceptLoop::Slot slot) {
        onConnection(fd, peer, std::move(slot));
      });
  if (privileged_) acceptLoop_->setPrivilegedPeer(privileged_);
  return true;
}

void DistributedNotificationCenter::onConnection(int fd, const PeerCredentials& peer,
                                                 AcceptLoop::Slot slot) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->peer = peer;
  c->slot = std::move(slot);
  // Ids are never reused, so a read or timer callback that fires after its connection was erased
  // finds nothing and returns.
  uint64_t id = nextConnectionId_++;
  c->source = loop_.addFd(fd, EPOLLIN, [this, id](uint32_t) { onReadable(id); });
  // Started at accept: a poster that has not closed with a whole frame within kFrameSeconds is
  // dropped.
  c->idle = loop_.addTimer(kFrameSeconds, 0, [this, id](Timer&) {
    drop(id, "incomplete notification (not complete in time)");
  });
  connections_[id] = std::move(c);
}

void DistributedNotificationCenter::onReadable(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  char buffer[65536];
  // Reads until the socket would block, which means waiting for more, or until recv returns 0 at
  // close; any other read error also ends the loop and counts as a close.
  for (;;) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) break;
    c.input.append(buffer, static_cast<size_t>(n));
    if (c.input.size() >= DistributedNotification::kFrameHeaderSize) {
      auto b = reinterpret_cast<const unsigned char*>(c.input.data());
      // A 32-bit big-endian length precedes the payload. Example: header bytes 00 00 01 00 mean a
      // 256-byte payload.
      size_t length = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
      if (length > DistributedNotification::kMaxFrameSize) {
        drop(id, "notification of " + std::to_string(length) + " bytes refused");
        return;
      }
      // Bytes past the first frame would be a second notification, and only one is allowed per
      // connection.
      if (c.input.size() > DistributedNotification::kFrameHeaderSize + length) {
        drop(id, "more than one notification on a connection");
        return;
      }
    }
  }
  // The poster closed its side: the frame must be complete now.
  size_t header = DistributedNotification::kFrameHeaderSize;
  size_t length = 0;
  if (c.input.size() >= header) {
    auto b = reinterpret_cast<const unsigned char*>(c.input.data());
    length = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
  }
  if (c.input.size() < header || c.input.size() != header + length) {
    drop(id, "incomplete notification (" + std::to_string(c.input.size()) + " bytes)");
    return;
  }
  std::string error;
  // Root and this process's own user get the trusted decoding limits; every other user gets the
  // untrusted ones.
  bool trusted = c.peer.uid == 0 || c.peer.uid == geteuid();
  auto notification =
      DistributedNotification::decode(std::string_view(c.input).substr(header), &error,
                                      trusted ? plist::kTrustedLimits : plist::kUntrustedLimits);
  if (!notification) {
    drop(id, "malformed notification: " + error);
    return;
  }
  // The poster's identity comes from the socket credentials, not from the message, so observers
  // can rely on posterUid.
  notification->posterUid = c.peer.uid;
  notification->posterPid = c.peer.pid;
  // The connection is erased, closing it, before observers run.
  connections_.erase(it);
  observers_.post(*notification);
}

void DistributedNotificationCenter::drop(uint64_t id, const std::string& why) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  log::log("Distributed notification from pid {} uid {}: {}",
           static_cast<long>(it->second->peer.pid), static_cast<long>(it->second->peer.uid), why);
  connections_.erase(it);
}

}  // namespace tdm
