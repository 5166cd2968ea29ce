/*
 * Runs the daemon's message port on the main loop and dispatches each request by identifier. A
 * keyed handler gets a decoded Value and returns one to encode, and a legacy handler gets a
 * decapsulated header; registering one kind for an identifier drops the other. The sender's
 * credentials sit in currentPeer_ only while one dispatch runs, so handlers learn who asked
 * through currentPeer(). Root, the daemon's own user and any pid accepted by isEngine_ count as
 * privileged for both the port and the notification centre. Handlers may answer later through
 * deferReply, whose callback posts the send back to the main loop.
 */
#include "daemon/KWRDaemonMessagePortManager.h"

#include <unistd.h>

#include <exception>
#include <thread>

#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/KWRDaemonMessages.h"
#include "support/KeyedMessagePayload.h"
#include "support/Log.h"

bool KWRDaemonMessagePortManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  std::string error;
  auto handler = [this](uint32_t identifier, std::string_view data,
                        const tdm::PeerCredentials& peer) {
    return processMessageWithIdentifier(identifier, data, peer);
  };
  tdm::MessagePortServer::Options options;
  // Every local user may connect; per-peer distinctions are left to privilegedPeer and to the
  // handlers.
  options.access = tdm::MessagePortServer::Access::AllLocalUsers;
  options.privilegedPeer = [this](const tdm::PeerCredentials& peer) {
    return isPrivilegedPeer(peer);
  };
  port_ = tdm::MessagePortServer::create(KWRDaemonPortName, handler, options, tdm::RunLoop::main(),
                                         &error);
  if (!port_) {
    tdm::log::log("Cannot create message port {}", error);
    return false;
  }
  // The notification centre gets the same privilege rule; the destructor clears it because the
  // lambda captures this and the centre outlives the manager.
  tdm::DistributedNotificationCenter::defaultCenter().setPrivilegedPeer(
      [this](const tdm::PeerCredentials& peer) { return isPrivilegedPeer(peer); });
  setObserver(KWRDaemonMessagePing, [this](const tdm::Value&) { return ping(); });
  return true;
}

KWRDaemonMessagePortManager::~KWRDaemonMessagePortManager() {
  // The process's notification centre outlives the manager.
  tdm::DistributedNotificationCenter::defaultCenter().setPrivilegedPeer(nullptr);
}

bool KWRDaemonMessagePortManager::isPrivilegedPeer(const tdm::PeerCredentials& peer) const {
  // Root and the daemon's effective user are privileged outright; any other peer is privileged
  // only if the engine check is set and accepts its pid.
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  return isEngine_ && isEngine_(peer.pid);
}

const std::string& KWRDaemonMessagePortManager::socketPath() const {
  return port_->socketPath();
}

void KWRDaemonMessagePortManager::setObserver(uint32_t identifier, KeyedHandler handler,
                                              bool asynchronous) {
  // An identifier has at most one handler: a keyed handler replaces a legacy one here, and
  // setLegacyObserver does the reverse.
  legacyObservers_.erase(identifier);
  objcObservers_[identifier] = KeyedEntry{std::move(handler), asynchronous};
}

void KWRDaemonMessagePortManager::setLegacyObserver(uint32_t identifier, LegacyHandler handler) {
  objcObservers_.erase(identifier);
  legacyObservers_[identifier] = std::move(handler);
}

std::function<void(const tdm::Value&)> KWRDaemonMessagePortManager::deferReply() {
  // Kept in a shared_ptr so that both the copyable std::function and the task posted to the main
  // loop can hold the same reply.
  auto reply = std::make_shared<tdm::MessagePortServer::DeferredReply>(port_->deferReply());
  return [reply](const tdm::Value& value) {
    std::optional<std::string> payload;
    // A null value, or one that fails to encode, is still answered, with no payload, so the
    // waiting client is not left without a reply.
    if (!value.isNull()) {
      std::string error;
      std::string bytes = tdm::encodeKeyedPayload(value, &error);
      if (bytes.empty()) {
        tdm::log::log("Unable to encode a deferred reply ({})", error);
      } else {
        payload = std::move(bytes);
      }
    }
    // The server is the main loop's alone.
    tdm::RunLoop::main().perform([reply, payload] { reply->send(payload); });
  };
}

bool KWRDaemonMessagePortManager::currentPeerIsPrivileged() const {
  // Unlike isPrivilegedPeer, this does not apply the engine check, so the engine counts as an
  // ordinary user here.
  return currentPeer_.uid == 0 || currentPeer_.uid == geteuid();
}

std::optional<std::string> KWRDaemonMessagePortManager::processMessageWithIdentifier(
    uint32_t identifier, std::string_view data, const tdm::PeerCredentials& peer) {
  // Set for the handlers to read and reset by ClearPeer on every return path, including a thrown
  // exception, so the last sender does not linger after the dispatch.
  currentPeer_ = peer;
  struct ClearPeer {
    tdm::PeerCredentials& peer;
    ~ClearPeer() { peer = tdm::PeerCredentials{}; }
  } clear{currentPeer_};

  if (auto it = objcObservers_.find(identifier); it != objcObservers_.end()) {
    tdm::Value argument;
    if (!data.empty()) {
      std::string error;
      // The engine counts as a user here: what it sends comes from that user's files.
      bool trusted = peer.uid == 0 || peer.uid == geteuid();
      // Root and the daemon's user are decoded with kTrustedLimits and every other sender with
      // kUntrustedLimits; when decoding fails, the handler still runs with a null argument.
      auto decoded = tdm::decodeKeyedPayload(
          data, &error, trusted ? tdm::plist::kTrustedLimits : tdm::plist::kUntrustedLimits);
      if (decoded) {
        argument = std::move(*decoded);
      } else {
        tdm::log::log("Unable to get userInfo for message id : {} ({})", identifier, error);
      }
    }
    // The handler and argument are copied into a detached thread, and the sender gets no reply;
    // exceptions are only logged.
    if (it->second.asynchronous) {
      KeyedHandler handler = it->second.handler;
      std::thread([handler, argument, identifier] {
        try {
          handler(argument);
        } catch (const std::exception& e) {
          tdm::log::log("Handler for message id : {} failed: {}", identifier, e.what());
        }
      }).detach();
      return std::nullopt;
    }
    tdm::Value result;
    try {
      // A copy: the handler may register another handler for its own identifier.
      KeyedHandler handler = it->second.handler;
      result = handler(argument);
    } catch (const std::exception& e) {
      tdm::log::log("Handler for message id : {} failed: {}", identifier, e.what());
      return std::nullopt;
    }
    // A null result means no reply, which is what handlers that use deferReply return.
    if (result.isNull()) return std::nullopt;
    std::string error;
    std::string reply = tdm::encodeKeyedPayload(result, &error);
    if (reply.empty()) {
      tdm::log::log("Unable to get return value for message id : {} ({})", identifier, error);
      return std::nullopt;
    }
    return reply;
  }

  if (auto it = legacyObservers_.find(identifier); it != legacyObservers_.end()) {
    NVMessagePortHeader header;
    // An unreadable legacy payload still reaches the handler, as a null header.
    bool readable = NVMessagePortDataDecapsulate(data, &header);
    if (!readable) tdm::log::log("Unreadable legacy message id : {}", identifier);
    LegacyHandler handler = it->second;
    try {
      return handler(readable ? &header : nullptr);
    } catch (const std::exception& e) {
      tdm::log::log("Handler for message id : {} failed: {}", identifier, e.what());
      return std::nullopt;
    }
  }

  // Identifiers that have neither kind of handler are logged and get no reply.
  tdm::log::log(
      "processMessageWithIdentifier:(int)identifier andData:(NSData *)data - Unknown message:{}",
      static_cast<int32_t>(identifier));
  return std::nullopt;
}
