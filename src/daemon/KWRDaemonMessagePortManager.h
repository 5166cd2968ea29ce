// The daemon's message port "Norvane Tidemark Daemon" and the table of its handlers. Every
// manager registers the numbered messages it answers (KWRDaemonMessages.h) when it is created.
//
// Two payload styles: keyed (one property-list value, see KeyedMessagePayload; an archived
// object travels in its dictionary form) and legacy (a fixed header, see
// NVMessagePortDataDecapsulate). Requests are handled one at a time on the main run loop; an
// asynchronous keyed handler runs on a thread of its own and gives no reply.
//
// A request that cannot be read reaches its handler with a null argument, which the handler
// refuses; a request for an identifier nobody handles is logged. Neither is ever answered with
// data, and neither changes anything. A payload from anyone but root and the daemon's own user
// (the engine included: it carries its user's data) is read with the limits for untrusted
// documents, so that a few
// hundred bytes cannot stand for millions of values.
//
// The port (and the daemon's notification socket) keep their last places for root and for
// the running engine, so that a user who holds every other connection locks neither out.
#ifndef TIDEMARK_DAEMON_KWRDAEMONMESSAGEPORTMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONMESSAGEPORTMANAGER_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/KWRDaemonManager.h"
#include "platform/MessagePortServer.h"
#include "support/NVMessagePortDataDecapsulate.h"
#include "support/UnixSocket.h"
#include "support/Value.h"

class KWRDaemonMessagePortManager : public KWRDaemonManager {
 public:
  // Receives the decoded argument (null when there was none or it could not be read); returns
  // the reply value, null for no reply.
  using KeyedHandler = std::function<tdm::Value(const tdm::Value& argument)>;
  // Receives the decoded header (null when the payload is not a legacy message); returns the
  // reply bytes, nullopt for no reply.
  using LegacyHandler = std::function<std::optional<std::string>(const NVMessagePortHeader*)>;

  // Registers (or replaces) the handler of an identifier.
  void setObserver(uint32_t identifier, KeyedHandler handler, bool asynchronous = false);
  void setLegacyObserver(uint32_t identifier, LegacyHandler handler);

  // The reply payload of a request, nullopt for none.
  std::optional<std::string> processMessageWithIdentifier(uint32_t identifier,
                                                          std::string_view data,
                                                          const tdm::PeerCredentials& peer);

  // Inside a keyed handler, for work that must not hold the main loop: the reply is given
  // later, once, from any thread, through the returned function, and the handler's return
  // value is ignored. The sender's connection takes no other request meanwhile.
  std::function<void(const tdm::Value& reply)> deferReply();

  // Who sent the request being handled (valid inside a handler on the main thread).
  const tdm::PeerCredentials& currentPeer() const { return currentPeer_; }
  // True when the sender of the current request acts for the daemon's owner: root, or the
  // user the daemon runs as.
  bool currentPeerIsPrivileged() const;
  // Tells which process is the engine the daemon runs (its requests and notifications may use
  // the places kept for privileged peers).
  void setEngineProcessTest(std::function<bool(pid_t)> isEngine) {
    isEngine_ = std::move(isEngine);
  }
  // Root, the daemon's own user, or the running engine.
  bool isPrivilegedPeer(const tdm::PeerCredentials& peer) const;

  tdm::Value ping() { return tdm::Value("pong"); }

  ~KWRDaemonMessagePortManager() override;

  const std::string& socketPath() const;

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRDaemonMessagePortManager() = default;

  struct KeyedEntry {
    KeyedHandler handler;
    bool asynchronous = false;
  };
  std::map<uint32_t, KeyedEntry> objcObservers_;
  std::map<uint32_t, LegacyHandler> legacyObservers_;
  std::unique_ptr<tdm::MessagePortServer> port_;
  tdm::PeerCredentials currentPeer_;
  std::function<bool(pid_t)> isEngine_;
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONMESSAGEPORTMANAGER_H_
