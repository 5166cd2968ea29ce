/*
 * Accepts connections on a listening local socket and admits or refuses each one by its peer's
 * credentials. Open connections are counted, in total and per user that is not privileged, in one
 * shared object. The loop and every admitted Slot hold that object, so a slot can still give its
 * place back after the AcceptLoop is gone. When descriptors run out, the listening source is
 * disabled and a timer enables it again.
 */
#include "platform/AcceptLoop.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/Log.h"

namespace tdm {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct AcceptLoop::Slot::Counts {
  size_t total = 0;
  std::map<uid_t, size_t> perUser;
};

// A privileged peer counts only toward the total, never toward a user's cap.
AcceptLoop::Slot::Slot(std::shared_ptr<Counts> counts, uid_t uid, bool privileged)
    : counts_(std::move(counts)), uid_(uid), privileged_(privileged) {
  counts_->total++;
  if (!privileged_) counts_->perUser[uid_]++;
}

// The moved-from slot is left with a null counts_, so its place is given back only once.
AcceptLoop::Slot::Slot(Slot&& other) noexcept
    : counts_(std::move(other.counts_)), uid_(other.uid_), privileged_(other.privileged_) {}

AcceptLoop::Slot& AcceptLoop::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The place this slot held is given back before it takes over the other one.
    release();
    counts_ = std::move(other.counts_);
    uid_ = other.uid_;
    privileged_ = other.privileged_;
  }
  return *this;
}

AcceptLoop::Slot::~Slot() {
  release();
}

void AcceptLoop::Slot::release() {
  if (!counts_) return;
  counts_->total--;
  if (!privileged_) {
    auto it = counts_->perUser.find(uid_);
    // Entries are erased at zero, so the map holds only users with open connections.
    if (it != counts_->perUser.end() && --it->second == 0) counts_->perUser.erase(it);
  }
  counts_.reset();
}

AcceptLoop::AcceptLoop(RunLoop& loop, int listenFd, std::string name, Limits limits,
                       OnConnection onConnection)
    : loop_(loop),
      listenFd_(listenFd),
      name_(std::move(name)),
      limits_(limits),
      onConnection_(std::move(onConnection)),
      counts_(std::make_shared<Slot::Counts>()) {
  source_ = loop_.addFd(listenFd_, EPOLLIN, [this](uint32_t) { onAcceptable(); });
}

AcceptLoop::~AcceptLoop() {
  // The source is removed first so that no accept callback runs during destruction; the pending
  // retry timer, which captures this, is invalidated.
  source_.reset();
  if (retry_) retry_->invalidate();
}

bool AcceptLoop::isPrivileged(const PeerCredentials& peer) const {
  if (privileged_) return privileged_(peer);
  return peer.uid == 0 || peer.uid == geteuid();
}

size_t AcceptLoop::connectionCount() const {
  return counts_->total;
}

void AcceptLoop::onAcceptable() {
  for (;;) {
    // Drains every waiting connection in one wake-up; any unlisted error, such as EAGAIN, ends the
    // round.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The socket stays readable while connections wait: accepting again at once would
        // spin. Pause, and let the waiting connections wait.
        log::log("{}: cannot accept: {}", name_, strerror(errno));
        source_->setEnabled(false);
        retry_ = loop_.addTimer(limits_.retryDelay, 0, [this](Timer&) {
          retry_.reset();
          source_->setEnabled(true);
        });
      }
      return;
    }
    PeerCredentials peer;
    // A connection whose peer credentials cannot be read is closed without a log line.
    if (!unixsocket::peerCredentials(fd, &peer)) {
      close(fd);
      continue;
    }
    bool privileged = isPrivileged(peer);
    size_t total = counts_->total;
    const char* refusal = nullptr;
    if (total >= limits_.maxConnections) {
      refusal = "too many connections";
    } else if (!privileged) {
      auto it = counts_->perUser.find(peer.uid);
      size_t own = it == counts_->perUser.end() ? 0 : it->second;
      // With the defaults (64 in all, 16 reserved), an ordinary peer is admitted only while the
      // total is below 48: a total of 47 gives 63, which is admitted, and a total of 48 gives 64,
      // which is refused.
      if (total + limits_.reservedForPrivileged >= limits_.maxConnections) {
        refusal = "too many connections (the remaining ones are kept for root and engines)";
      } else if (own >= limits_.maxPerUser) {
        refusal = "too many connections from one user";
      }
    }
    if (refusal != nullptr) {
      logRefusal(peer, privileged, refusal);
      close(fd);
      continue;
    }
    // The slot is counted before the callback runs, so a connection the callee drops at once still
    // gives its place back.
    onConnection_(fd, peer, Slot(counts_, peer.uid, privileged));
  }
}

void AcceptLoop::logRefusal(const PeerCredentials& peer, bool privileged, const char* why) {
  if (!privileged) {
    double now = steadySeconds();
    // Privileged refusals are always logged. An ordinary user's entry holds the time of its last
    // logged refusal, and that entry is never removed.
    auto [it, first] = lastRefusalLogged_.try_emplace(peer.uid, now);
    if (!first && now - it->second < 1.0) return;
    it->second = now;
  }
  log::log("{}: connection refused: {} from pid {} uid {}", name_, why, static_cast<long>(peer.pid),
           static_cast<long>(peer.uid));
}

}  // namespace tdm
