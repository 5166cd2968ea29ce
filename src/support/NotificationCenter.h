// In-process notifications: observers register for a name (and optionally one sender) and are
// called, synchronously and on the posting thread, for every matching post. The daemon's
// managers and the login and power notifiers talk through the default centre; distributed
// notifications arrive in the same Notification form.
//
// Thread-safe. An observer removed while a post is being delivered is not called after its
// removal; observers may add and remove observers (themselves included) from inside a callback.
#ifndef TIDEMARK_SUPPORT_NOTIFICATIONCENTER_H_
#define TIDEMARK_SUPPORT_NOTIFICATIONCENTER_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/Value.h"

namespace tdm {

struct Notification {
  std::string name;
  // In-process: the posting object, or null.
  const void* sender = nullptr;
  // Distributed: the object string ("" for none).
  std::string object;
  Dictionary userInfo;
  // Distributed: the process that posted it, as its socket connection tells.
  uid_t posterUid = static_cast<uid_t>(-1);
  pid_t posterPid = 0;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // name "" observes every name; sender null observes every sender. Returns a token for
  // removeObserver.
  Token addObserver(std::string name, const void* sender, Observer observer);
  Token addObserver(std::string name, Observer observer) {
    return addObserver(std::move(name), nullptr, std::move(observer));
  }
  void removeObserver(Token token);

  void post(const Notification& notification);
  void post(std::string name, const void* sender = nullptr, Dictionary userInfo = {});

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* sender;
    Observer observer;
    std::atomic<bool> removed{false};
  };

  std::mutex mutex_;
  Token nextToken_ = 1;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_NOTIFICATIONCENTER_H_
