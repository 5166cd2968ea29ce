/*
 * Serves a named message port as a Unix stream socket in a run folder. bind takes a per-name lock,
 * refuses when a live server answers, removes a stale socket, and binds through the folder's
 * descriptor. Each accepted client becomes a Connection keyed by id. Its events read bytes into
 * input, split them into header-plus-payload requests, call the handler and append the encoded
 * replies to output, which is sent without blocking. Reading pauses while replies exceed
 * maxQueuedReplyBytes or a reply is deferred, and a per-connection timer drops clients that stall;
 * alive_ lets code running after a handler notice that the server was destroyed.
 */
#include "platform/MessagePortServer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/SocketFolder.h"
#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/Paths.h"

namespace tdm {

namespace {

// How long bind waits for another process that holds the name's lock before giving up.
constexpr double kLockWaitSeconds = 5;
// Bytes read per recv; it is also part of the cap on the unparsed input a connection may buffer.
constexpr size_t kReadChunk = 64 * 1024;

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Opens and locks the name's lock file. Root does not let a lock file that another user planted
// keep it from its own port.
int lockName(int folderFd, const std::string& lockFile, std::string* error) {
  // AT_SYMLINK_NOFOLLOW makes a symlink count as not a regular file, so it is removed as well, and
  // O_NOFOLLOW below then creates a fresh file.
  struct stat st;
  if (geteuid() == 0 && fstatat(folderFd, lockFile.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (st.st_uid != 0 || !S_ISREG(st.st_mode))) {
    unlinkat(folderFd, lockFile.c_str(), 0);
  }
  int fd = openat(folderFd, lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  // A user who may not write another user's lock file still locks it through a read-only
  // descriptor, since flock does not need write access.
  if (fd < 0 && errno == EACCES) fd = openat(folderFd, lockFile.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    setError(error, describeErrno("open", lockFile, errno));
    return -1;
  }
  // The owner widens the mode to 0666 so that servers run by other users can open the same lock
  // file read-write.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, 0666);
  auto deadline = unixsocket::deadlineAfter(kLockWaitSeconds);
  // Non-blocking attempts repeat until kLockWaitSeconds pass; EINTR and EWOULDBLOCK retry, and any
  // other error fails.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      setError(error, describeErrno("flock", lockFile, errno));
      close(fd);
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      setError(error, "timed out waiting for the lock " + lockFile);
      close(fd);
      return -1;
    }
    // Holders keep the lock only while they check and bind a socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fd;
}

}  // namespace

// The state of one accepted client: the bytes not yet parsed, the encoded replies not yet sent,
// its loop registration and its inactivity timer.
struct MessagePortServer::Connection {
  int fd = -1;
  PeerCredentials peer;
  AcceptLoop::Slot slot;
  std::string input;
  std::string output;
  bool readClosed = false;
  bool awaitingReply = false;  // a handler deferred its reply
  std::unique_ptr<EventSource> source;
  std::shared_ptr<Timer> deadline;
  // The event source is removed before the descriptor closes, so the loop never watches a closed
  // or reused descriptor number.
  ~Connection() {
    source.reset();
    if (deadline) deadline->invalidate();
    if (fd >= 0) close(fd);
  }
};

// Uses default Options and the calling thread's current run loop.
std::unique_ptr<MessagePortServer> MessagePortServer::create(std::string name, Handler handler,
                                                             std::string* error) {
  return create(std::move(name), std::move(handler), Options{}, RunLoop::current(), error);
}

std::unique_ptr<MessagePortServer> MessagePortServer::create(std::string name, Handler handler,
                                                             Options options, RunLoop& loop,
                                                             std::string* error) {
  std::unique_ptr<MessagePortServer> server(
      new MessagePortServer(std::move(name), std::move(handler), std::move(options), loop));
  // A server that cannot bind is destroyed here; the caller gets null and the reason in error.
  if (!server->bind(error)) return nullptr;
  return server;
}

MessagePortServer::MessagePortServer(std::string name, Handler handler, Options options,
                                     RunLoop& loop)
    : name_(std::move(name)),
      handler_(std::move(handler)),
      options_(std::move(options)),
      loop_(loop) {}

MessagePortServer::~MessagePortServer() {
  *alive_ = false;
  // Connections go first, so their sources leave the loop before the accept loop and the listening
  // socket go.
  connections_.clear();
  acceptLoop_.reset();
  if (listenFd_ >= 0) {
    // Remove the socket while still listening: until we close, nobody else takes it for stale,
    // so the file we remove is ours and not a successor's.
    struct stat st;
    // The name is removed only while it is still the socket this server bound, matched by the
    // device and inode that bind recorded.
    if (fstatat(folderFd_, socketFile_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == socketDev_ && st.st_ino == socketIno_) {
      unlinkat(folderFd_, socketFile_.c_str(), 0);
    }
    close(listenFd_);
  }
  if (folderFd_ >= 0) close(folderFd_);
}

bool MessagePortServer::bind(std::string* error) {
  socketFile_ = messageport::socketFileName(name_);
  std::string lockFile = messageport::lockFileName(name_);
  if (socketFile_.empty()) {
    setError(error, "\"" + name_ + "\" cannot name a message port");
    return false;
  }
  std::string folder = options_.folder.empty() ? paths::runFolder() : options_.folder;
  socketPath_ = folder + "/" + socketFile_;
  folderFd_ = openSocketFolder(folder, error);
  if (folderFd_ < 0) return false;

  // The lock serialises the check-and-bind below among servers of the same name. release closes
  // the lock descriptor on every return path, which frees the lock.
  int lockFd = lockName(folderFd_, lockFile, error);
  if (lockFd < 0) return false;
  struct LockRelease {
    int fd;
    ~LockRelease() { close(fd); }
  } release{lockFd};

  // A one-second connect probe decides. A connection, or a timeout (a live but busy server), means
  // the name is taken. ENOENT means there is no socket. Any other error means nobody accepts on
  // it, so the file is stale.
  int connectError = 0;
  int probe = unixsocket::connectNoFollow(socketPath_, unixsocket::deadlineAfter(1), &connectError);
  if (probe >= 0 || connectError == ETIMEDOUT) {
    if (probe >= 0) close(probe);
    setError(error, "message port \"" + name_ + "\" is served by another process");
    return false;
  }
  if (connectError != ENOENT) {
    // Nobody accepts on it: a dead server's socket (or something else in its place).
    if (unlinkat(folderFd_, socketFile_.c_str(), 0) != 0 && errno != ENOENT) {
      setError(error, describeErrno("unlink stale socket", socketPath_, errno));
      return false;
    }
  }

  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    setError(error, describeErrno("socket", socketPath_, errno));
    return false;
  }
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The socket is bound through a path built on folderFd_, so it lands in the folder that was
  // opened; the length check applies to that built path, not to socketPath_.
  std::string bindPath = unixsocket::descriptorPath(folderFd_, socketFile_);
  if (bindPath.size() >= sizeof addr.sun_path) {
    setError(error, "socket name too long: " + socketFile_);
    return false;
  }
  memcpy(addr.sun_path, bindPath.c_str(), bindPath.size() + 1);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    setError(error, describeErrno("bind", socketPath_, errno));
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // With any access other than AllLocalUsers, only the owning user (and root) can connect;
  // onConnection also checks the peer for OwnerAndRoot.
  mode_t mode = options_.access == Access::AllLocalUsers ? 0666 : 0600;
  struct stat st;
  // fstatat records the bound socket's identity for the destructor. A failure of chmod, stat or
  // listen removes the socket file that was just bound.
  if (fchmodat(folderFd_, socketFile_.c_str(), mode, 0) != 0 ||
      fstatat(folderFd_, socketFile_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      listen(listenFd_, 128) != 0) {
    setError(error, describeErrno("listen", socketPath_, errno));
    unlinkat(folderFd_, socketFile_.c_str(), 0);
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socketDev_ = st.st_dev;
  socketIno_ = st.st_ino;
  acceptLoop_ = std::make_unique<AcceptLoop>(
      loop_, listenFd_, "Message port " + name_, options_.limits,
      [this](int fd, const PeerCredentials& peer, AcceptLoop::Slot slot) {
        onConnection(fd, peer, std::move(slot));
      });
  if (options_.privilegedPeer) acceptLoop_->setPrivilegedPeer(options_.privilegedPeer);
  return true;
}

void MessagePortServer::onConnection(int fd, const PeerCredentials& peer, AcceptLoop::Slot slot) {
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->peer = peer;
  connection->slot = std::move(slot);
  // Under OwnerAndRoot the peer must be uid 0 or this process's effective uid. A refused
  // connection is logged, and its Connection destructor closes the descriptor.
  if (options_.access == Access::OwnerAndRoot && peer.uid != 0 && peer.uid != geteuid()) {
    logProblem(*connection, "connection refused: only root and the owner may use this port");
    return;
  }
  uint64_t id = nextConnectionId_++;
  connection->source =
      loop_.addFd(fd, EPOLLIN, [this, id](uint32_t revents) { onConnectionEvent(id, revents); });
  connections_[id] = std::move(connection);
  // The deadline runs from accept, so a client that connects and sends nothing is dropped without
  // a log line after requestTimeout.
  armDeadline(id);
}

// Restarts the inactivity timer: a valid timer is moved to fire requestTimeout from now, otherwise
// a new timer is created.
void MessagePortServer::armDeadline(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.deadline && c.deadline->isValid()) {
    c.deadline->setFireDelay(options_.requestTimeout);
    return;
  }
  c.deadline = loop_.addTimer(options_.requestTimeout, 0, [this, id](Timer&) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& late = *found->second;
    late.deadline.reset();
    // Unsent replies at expiry mean the client stopped reading. Otherwise a leftover partial
    // request is logged, and an idle connection closes silently.
    if (!late.output.empty()) {
      drop(id, "replies left unread");
    } else {
      drop(id, late.input.empty() ? "" : "incomplete request (not complete in time)");
    }
  });
}

void MessagePortServer::onConnectionEvent(uint64_t id, uint32_t revents) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;

  // While a reply is deferred, updateEvents has turned reading off, so a hangup or an error is the
  // only sign that the client left.
  if (c.awaitingReply && (revents & (EPOLLHUP | EPOLLERR))) {
    drop(id, "");  // nobody is left to take the reply
    return;
  }
  // When the socket is writable, queued replies go out first, which may bring output back under
  // the limit.
  if ((revents & EPOLLOUT) && !flush(c)) {
    drop(id, "");
    return;
  }
  // Requests read earlier and held back while replies piled up.
  if (c.output.size() <= options_.maxQueuedReplyBytes && !processRequests(id)) return;
  bool reading = (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
  // Reading continues until the client closes, a reply is deferred, replies exceed the limit, or
  // buffered input reaches 64 KiB plus one largest request; the last bound caps the memory each
  // connection uses.
  while (!c.readClosed && reading && !c.awaitingReply &&
         c.output.size() <= options_.maxQueuedReplyBytes &&
         c.input.size() < kReadChunk + messageport::kRequestHeaderSize + options_.maxPayloadSize) {
    char buffer[kReadChunk];
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.input.append(buffer, static_cast<size_t>(n));
      // False when the connection (or, from inside a handler, the server) is gone.
      if (!processRequests(id)) return;
      // Replies are sent after each chunk so that they do not pile up while the client keeps
      // sending.
      if (!flush(c)) {
        drop(id, "");
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of the stream (or a reset): a partial request left in the buffer was malformed.
    if (!c.input.empty()) {
      drop(id, "incomplete request (" + std::to_string(c.input.size()) + " bytes)");
      return;
    }
    // A clean end with nothing buffered only stops reading; any queued replies still go out before
    // the connection closes.
    c.readClosed = true;
  }
  // Closed for reading, with nothing left to send or parse: the connection is finished.
  if (c.readClosed && c.output.empty() && c.input.empty()) {
    drop(id, "");
    return;
  }
  if (!flush(c)) {
    drop(id, "");
    return;
  }
  // Re-registers interest for whatever the connection now waits for.
  updateEvents(c);
}

void MessagePortServer::updateEvents(Connection& c) {
  // EPOLLOUT is set only while replies wait. EPOLLIN is set only while more requests may be taken,
  // so a slow reader is held back by its own socket buffer.
  uint32_t events = c.output.empty() ? 0u : uint32_t{EPOLLOUT};
  // While replies pile up unread, the client's further requests wait in its socket.
  if (!c.readClosed && !c.awaitingReply && c.output.size() <= options_.maxQueuedReplyBytes) {
    events |= EPOLLIN;
  }
  c.source->setEvents(events);
}

// Returns false when the connection or the server no longer exists; callers then must not touch
// any Connection reference they hold.
bool MessagePortServer::processRequests(uint64_t id) {
  std::weak_ptr<bool> alive(alive_);
  for (;;) {
    // The connection is looked up again each round because the handler may have dropped it, which
    // invalidates earlier references.
    auto it = connections_.find(id);
    if (it == connections_.end()) return false;
    Connection& c = *it->second;
    if (c.awaitingReply || c.output.size() > options_.maxQueuedReplyBytes) return true;
    // A partial header or payload waits for more bytes and stays at the front of input.
    if (c.input.size() < messageport::kRequestHeaderSize) return true;
    messageport::RequestHeader header = messageport::decodeRequestHeader(c.input.data());
    // The declared length is checked before the payload is awaited, so an oversized request is
    // refused without being buffered.
    if (header.length > options_.maxPayloadSize) {
      drop(id, "request of " + std::to_string(header.length) + " bytes refused (" +
                   messageport::describeIdentifier(header.identifier) + ", limit " +
                   std::to_string(options_.maxPayloadSize) + ")");
      return false;
    }
    // A request with a payload length of 10 spans kRequestHeaderSize + 10 bytes. Only that many
    // are erased, which leaves the next request at the front.
    size_t total = messageport::kRequestHeaderSize + header.length;
    if (c.input.size() < total) return true;
    std::string payload = c.input.substr(messageport::kRequestHeaderSize, header.length);
    c.input.erase(0, total);
    // peer is copied because the handler may drop the connection while it runs.
    PeerCredentials peer = c.peer;

    std::optional<std::string> reply;
    // handling_ tells deferReply which connection the running handler serves. It is cleared after
    // the call, so deferReply outside a handler yields an empty DeferredReply.
    handling_ = id;
    deferred_ = false;
    try {
      reply = handler_(header.identifier, payload, peer);
    } catch (const std::exception& e) {
      log::log("Message port {}: handler for {} failed: {}", name_,
               messageport::describeIdentifier(header.identifier), e.what());
      reply.reset();
    }
    if (alive.expired()) return false;  // the handler destroyed the server
    bool deferred = deferred_;
    handling_ = 0;
    deferred_ = false;
    it = connections_.find(id);
    if (it == connections_.end()) return false;
    // A deferral stops further parsing and disarms the timeout. The connection then waits for
    // DeferredReply::send however long it takes, unless the client hangs up.
    if (deferred) {
      it->second->awaitingReply = true;
      if (it->second->deadline) {
        it->second->deadline->invalidate();
        it->second->deadline.reset();
      }
      return true;
    }
    // An oversized reply is replaced by the encoding of no reply, so each request still gets
    // exactly one reply.
    if (reply && reply->size() > options_.maxPayloadSize) {
      log::log("Message port {}: reply to {} is too large ({} bytes); sent none", name_,
               messageport::describeIdentifier(header.identifier), reply->size());
      reply.reset();
    }
    it->second->output += messageport::encodeReply(reply);
    // Each reply restarts the deadline, which then measures how long the client leaves replies
    // unread.
    armDeadline(id);
  }
}

// Sends as much as the socket takes without blocking. True means any rest waits for EPOLLOUT;
// false means the connection broke. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool MessagePortServer::flush(Connection& c) {
  while (!c.output.empty()) {
    ssize_t n = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.output.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the client went away before its reply
  }
  return true;
}

// Outside a handler (handling_ is 0) it returns a reply with no server, whose send does nothing.
MessagePortServer::DeferredReply MessagePortServer::deferReply() {
  DeferredReply reply;
  if (handling_ == 0) return reply;
  deferred_ = true;
  reply.alive_ = alive_;
  reply.server_ = this;
  reply.connection_ = handling_;
  return reply;
}

void MessagePortServer::DeferredReply::send(std::optional<std::string> payload) {
  // server_ is cleared first, so the reply is used once: a second send, or one after the server
  // was destroyed (alive_ expired), is ignored.
  MessagePortServer* server = std::exchange(server_, nullptr);
  if (server == nullptr || alive_.expired()) return;
  server->answerDeferred(connection_, std::move(payload));
}

void MessagePortServer::answerDeferred(uint64_t id, std::optional<std::string> reply) {
  auto it = connections_.find(id);
  // A connection that was dropped, or that is not waiting for a reply, ignores it.
  if (it == connections_.end() || !it->second->awaitingReply) return;
  it->second->awaitingReply = false;
  if (reply && reply->size() > options_.maxPayloadSize) {
    log::log("Message port {}: a deferred reply is too large ({} bytes); sent none", name_,
             reply->size());
    reply.reset();
  }
  it->second->output += messageport::encodeReply(reply);
  armDeadline(id);
  // Requests that arrived meanwhile wait in the socket or the buffer.
  if (!processRequests(id)) return;
  it = connections_.find(id);
  if (it == connections_.end()) return;
  if (!flush(*it->second)) {
    drop(id, "");
    return;
  }
  updateEvents(*it->second);
}

// Erasing the record runs the Connection destructor, which closes the socket; an empty reason
// drops the connection without logging.
void MessagePortServer::drop(uint64_t id, std::string_view why) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  if (!why.empty()) logProblem(*it->second, why);
  connections_.erase(it);
}

void MessagePortServer::logProblem(const Connection& c, std::string_view what) const {
  log::log("Message port {}: {} from pid {} uid {}", name_, what, static_cast<long>(c.peer.pid),
           static_cast<long>(c.peer.uid));
}

}  // namespace tdm
