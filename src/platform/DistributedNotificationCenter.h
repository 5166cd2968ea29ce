// Receiving notifications posted by other processes (see support/DistributedNotification).
//
// A centre listens on a socket of its own in the notification folder, from its first observer
// until it is destroyed, and calls matching observers on its run loop. Anyone may post to it,
// as anyone may on a desktop; observers that care check Notification::posterUid. Posters are
// admitted like message-port clients (see AcceptLoop): a few connections per user, the last
// places kept for privileged posters, each notification due whole within a few seconds.
#ifndef TIDEMARK_PLATFORM_DISTRIBUTEDNOTIFICATIONCENTER_H_
#define TIDEMARK_PLATFORM_DISTRIBUTEDNOTIFICATIONCENTER_H_

#include <map>
#include <memory>
#include <string>

#include "platform/AcceptLoop.h"
#include "platform/EventSource.h"
#include "platform/RunLoop.h"
#include "support/DistributedNotification.h"
#include "support/NotificationCenter.h"

namespace tdm {

class DistributedNotificationCenter {
 public:
  // The process's centre, delivering on the main run loop.
  static DistributedNotificationCenter& defaultCenter();

  // Used on loop's thread (or before the loop runs).
  explicit DistributedNotificationCenter(RunLoop& loop);
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // name "" observes every notification. Starts listening with the first observer; false
  // token 0 when the listening socket cannot be made (logged).
  NotificationCenter::Token addObserver(std::string name, NotificationCenter::Observer observer);
  void removeObserver(NotificationCenter::Token token);

  // Posts to every observing process, this one included; see DistributedNotification::post.
  static size_t post(const std::string& name, const std::string& object = {},
                     const Dictionary& userInfo = {},
                     unsigned options = DistributedNotification::kDeliverImmediately);

  // Who may use the places kept for privileged posters (default, and with an empty function:
  // root and our own user).
  void setPrivilegedPeer(AcceptLoop::PrivilegedPeer privileged);

  // The listening socket ("" before the first observer).
  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Connection;
  bool listen();
  void onConnection(int fd, const PeerCredentials& peer, AcceptLoop::Slot slot);
  void onReadable(uint64_t id);
  void drop(uint64_t id, const std::string& why);

  RunLoop& loop_;
  NotificationCenter observers_;
  std::string socketPath_;
  std::string socketFile_;
  int folderFd_ = -1;
  int listenFd_ = -1;
  AcceptLoop::PrivilegedPeer privileged_;
  std::unique_ptr<AcceptLoop> acceptLoop_;
  uint64_t nextConnectionId_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_DISTRIBUTEDNOTIFICATIONCENTER_H_
