// The accepting side of a listening local socket, shared by the message-port server and the
// notification centre.
//
// Connections are accepted on a run loop and admitted by who is at the other end
// (SO_PEERCRED): an ordinary user may hold only a few connections at once, and the last places
// are kept for privileged peers (root, the server's own user, and whoever the owner adds, such
// as the engine the daemon started), so that one user cannot take every connection and lock
// root or a running engine out. When the process runs out of descriptors, accepting pauses for
// a moment instead of spinning on a socket that stays readable.
//
// Used on its loop's thread only.
#ifndef TIDEMARK_PLATFORM_ACCEPTLOOP_H_
#define TIDEMARK_PLATFORM_ACCEPTLOOP_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/EventSource.h"
#include "platform/RunLoop.h"
#include "support/UnixSocket.h"

namespace tdm {

class AcceptLoop {
 public:
  struct Limits {
    size_t maxConnections = 64;
    // Connections one peer that is not privileged may hold at once (counted per user).
    size_t maxPerUser = 8;
    // Places only privileged peers may take.
    size_t reservedForPrivileged = 16;
    // How long accepting pauses when descriptors run out.
    double retryDelay = 0.5;
  };

  // True for a peer that may use the reserved places and is not counted against a user's cap.
  using PrivilegedPeer = std::function<bool(const PeerCredentials&)>;

  // An admitted connection's place in the counts, given back when the slot is destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    friend class AcceptLoop;
    struct Counts;
    Slot(std::shared_ptr<Counts> counts, uid_t uid, bool privileged);
    void release();
    std::shared_ptr<Counts> counts_;
    uid_t uid_ = 0;
    bool privileged_ = false;
  };

  // Receives each admitted connection (non-blocking, close-on-exec; the callee owns fd).
  using OnConnection = std::function<void(int fd, const PeerCredentials& peer, Slot slot)>;

  // Starts accepting on listenFd (which stays the caller's). name appears in log lines.
  AcceptLoop(RunLoop& loop, int listenFd, std::string name, Limits limits,
             OnConnection onConnection);
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Replaces the default test (root or the process's own user) for privileged peers.
  void setPrivilegedPeer(PrivilegedPeer privileged) { privileged_ = std::move(privileged); }
  bool isPrivileged(const PeerCredentials& peer) const;

  // Connections admitted and still open.
  size_t connectionCount() const;

 private:
  void onAcceptable();
  // A refusal is logged, but an ordinary user's flood at most once a second.
  void logRefusal(const PeerCredentials& peer, bool privileged, const char* why);

  RunLoop& loop_;
  int listenFd_;
  std::string name_;
  Limits limits_;
  OnConnection onConnection_;
  PrivilegedPeer privileged_;
  std::shared_ptr<Slot::Counts> counts_;
  std::unique_ptr<EventSource> source_;
  std::shared_ptr<Timer> retry_;
  std::map<uid_t, double> lastRefusalLogged_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_ACCEPTLOOP_H_
