// The serving side of a named local message port (wire format: support/MessagePortFrame.h).
//
// Requests are handled one at a time on the server's run loop, in arrival order; the handler
// sees the identifier, the payload and who sent it. A name is taken while its socket accepts
// connections: a second server for a live name is refused, and the socket a dead server left
// behind is replaced (under the name's lock file, so two servers starting together cannot both
// win). Malformed requests (short, oversized, truncated) are logged and dropped without a reply;
// the server goes on serving.
//
// No client can hold the server: each user may keep only a few connections open, the last
// places are kept for privileged peers (see AcceptLoop), every request must arrive whole within
// a fixed time of the previous one (bytes trickling in do not extend it), and a connection whose
// replies pile up unread is not read from until they drain.
#ifndef TIDEMARK_PLATFORM_MESSAGEPORTSERVER_H_
#define TIDEMARK_PLATFORM_MESSAGEPORTSERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AcceptLoop.h"
#include "platform/EventSource.h"
#include "platform/RunLoop.h"
#include "support/MessagePortFrame.h"
#include "support/UnixSocket.h"

namespace tdm {

class MessagePortServer {
 public:
  // Returns the reply payload, or nullopt for "no reply".
  using Handler = std::function<std::optional<std::string>(
      uint32_t identifier, std::string_view data, const PeerCredentials& peer)>;

  enum class Access {
    AllLocalUsers,  // any local user may connect (the daemon's port)
    OwnerAndRoot,   // only root and the server's own user (a user's engine port)
  };

  struct Options {
    Access access = Access::AllLocalUsers;
    // Folder of the socket; empty means the system's run folder.
    std::string folder;
    uint32_t maxPayloadSize = messageport::kDefaultMaxPayloadSize;
    // A connection is closed when its next request has not arrived whole this long after it
    // opened or its previous request was answered.
    double requestTimeout = 30;
    // Admission: totals, per-user caps and places kept for privileged peers.
    AcceptLoop::Limits limits;
    // Privileged peers (default: root and the server's own user).
    AcceptLoop::PrivilegedPeer privilegedPeer;
    // Requests are not read from a connection while more reply bytes than this wait to be sent
    // on it (one larger reply is still sent whole).
    size_t maxQueuedReplyBytes = 1u << 20;
  };

  // Binds the name and starts serving on loop (which must be the calling thread's loop or one
  // that is not running yet). Returns null with a reason when the name is taken or the socket
  // cannot be made.
  static std::unique_ptr<MessagePortServer> create(std::string name, Handler handler,
                                                   Options options, RunLoop& loop,
                                                   std::string* error = nullptr);
  static std::unique_ptr<MessagePortServer> create(std::string name, Handler handler,
                                                   std::string* error = nullptr);

  MessagePortServer(const MessagePortServer&) = delete;
  MessagePortServer& operator=(const MessagePortServer&) = delete;
  // Stops serving and removes the socket (if it is still this server's). On the loop's thread.
  ~MessagePortServer();

  // A reply given after the handler returned (see deferReply).
  class DeferredReply {
   public:
    DeferredReply() = default;
    // Sends the reply (nullopt: "no reply"), once; on the server's loop thread. Nothing
    // happens when the connection or the server is gone meanwhile.
    void send(std::optional<std::string> payload);

   private:
    friend class MessagePortServer;
    std::weak_ptr<bool> alive_;
    MessagePortServer* server_ = nullptr;
    uint64_t connection_ = 0;
  };
  // Inside a handler, for work that must not hold the loop: the reply to the request being
  // handled is given later through the returned object, and the handler's return value is
  // ignored. The connection takes no further request until then (replies keep the order of
  // requests), its idle deadline does not run meanwhile, and a client that hangs up is
  // forgotten.
  DeferredReply deferReply();

  const std::string& name() const { return name_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Connection;

  MessagePortServer(std::string name, Handler handler, Options options, RunLoop& loop);
  bool bind(std::string* error);
  void onConnection(int fd, const PeerCredentials& peer, AcceptLoop::Slot slot);
  void onConnectionEvent(uint64_t id, uint32_t revents);
  // Handles every complete request in the buffer; false when the connection was dropped.
  bool processRequests(uint64_t id);
  bool flush(Connection& connection);
  // Re-arms the connection's deadline for its next request.
  void armDeadline(uint64_t id);
  // Which events to wait for, given what is queued.
  void updateEvents(Connection& connection);
  void drop(uint64_t id, std::string_view why);
  void answerDeferred(uint64_t id, std::optional<std::string> reply);
  void logProblem(const Connection& connection, std::string_view what) const;

  std::string name_;
  Handler handler_;
  Options options_;
  RunLoop& loop_;
  std::string socketPath_;
  std::string socketFile_;
  int folderFd_ = -1;
  int listenFd_ = -1;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  std::unique_ptr<AcceptLoop> acceptLoop_;
  uint64_t nextConnectionId_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  // The connection whose request a handler is handling, and whether it deferred its reply.
  uint64_t handling_ = 0;
  bool deferred_ = false;
  // Lets callbacks notice that a handler destroyed the server under them.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_MESSAGEPORTSERVER_H_
