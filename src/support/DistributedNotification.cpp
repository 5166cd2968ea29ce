/*
 * Posts notifications by scanning the notification folder for socket files and writing a
 * length-prefixed property list frame to each one; encode() and decode() are the two ends of that
 * frame. post() and postPerUser() differ only in the frameFor function they give postFrames(),
 * which decides what frame, if any, the owner of each socket gets. Sockets whose process has gone
 * are removed along the way.
 */
#include "support/DistributedNotification.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "support/Log.h"
#include "support/Paths.h"
#include "support/PropertyList.h"
#include "support/UnixSocket.h"

namespace tdm {

namespace {

// How long one observer may keep a poster waiting.
constexpr double kObserverTimeoutSeconds = 1.0;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Sends the frame to one observer socket; false when nobody listens there any more.
bool deliver(const std::string& path, const std::string& frame, bool patient, bool* stale) {
  int error = 0;
  // Another user's observer that does not take connections is not waited for: otherwise a user
  // could hold up every poster (the daemon among them) for a second per socket they made.
  int fd = unixsocket::connectNoFollow(
      path, unixsocket::deadlineAfter(patient ? kObserverTimeoutSeconds : 0), &error);
  if (fd < 0) {
    *stale = error == ECONNREFUSED;
    return false;
  }
  // The write gets the full timeout, even after an impatient connect.
  auto io = unixsocket::writeAll(fd, frame, unixsocket::deadlineAfter(kObserverTimeoutSeconds));
  close(fd);
  return io == unixsocket::IoStatus::Ok;
}

}  // namespace

std::string DistributedNotification::encode(const std::string& name, const std::string& object,
                                            const Dictionary& userInfo) {
  Dictionary form{{"name", name}, {"object", object}, {"userInfo", Value(userInfo)}};
  std::string payload = plist::toBinary(Value(std::move(form)));
  // The result is empty when serialisation failed or the payload exceeds kMaxFrameSize (16 MiB);
  // otherwise the size fits the 4-byte header.
  if (payload.empty() || payload.size() > kMaxFrameSize) return {};
  std::string frame;
  uint32_t size = static_cast<uint32_t>(payload.size());
  // The length is big-endian: a 300-byte payload gets the header 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>(size >> shift));
  frame += payload;
  return frame;
}

std::optional<Notification> DistributedNotification::decode(std::string_view payload,
                                                            std::string* error,
                                                            const plist::ReadLimits& limits) {
  auto form = plist::parse(payload, limits, error);
  if (!form) return std::nullopt;
  const Value& name = (*form)["name"];
  const Value& object = (*form)["object"];
  const Value& userInfo = (*form)["userInfo"];
  // name must be a non-empty string, while object and userInfo may each be null.
  if (!name.isString() || name.asString().empty() || !(object.isString() || object.isNull()) ||
      !(userInfo.isDictionary() || userInfo.isNull())) {
    if (error != nullptr) *error = "not a notification";
    return std::nullopt;
  }
  Notification n;
  n.name = name.asString();
  n.object = object.asString();
  n.userInfo = userInfo.asDictionary();
  return n;
}

size_t DistributedNotification::post(const std::string& name, const std::string& object,
                                     const Dictionary& userInfo, unsigned options) {
  std::string frame = encode(name, object, userInfo);
  if (frame.empty()) {
    log::log("Cannot post notification {}: its user info cannot be sent", name);
    return 0;
  }
  bool everyone = (options & kPostToAllUsers) != 0;
  return postFrames([&](uid_t owner) -> const std::string* {
    // The frame is encoded once and shared by every socket; only the owner filter depends on the
    // socket.
    return everyone || owner == geteuid() ? &frame : nullptr;
  });
}

size_t DistributedNotification::postPerUser(
    const std::string& name, const std::string& object,
    const std::function<std::optional<Dictionary>(uid_t)>& userInfoFor) {
  std::map<uid_t, std::string> frames;  // "" for a user who gets nothing
  return postFrames([&](uid_t owner) -> const std::string* {
    // The map caches each user's frame, so userInfoFor runs once per user however many sockets
    // that user owns. An empty string marks a user with nothing to receive, including when
    // encoding failed.
    auto [it, added] = frames.try_emplace(owner);
    if (added) {
      if (auto userInfo = userInfoFor(owner)) {
        it->second = encode(name, object, *userInfo);
        if (it->second.empty()) log::log("Cannot post notification {} to uid {}", name, owner);
      }
    }
    return it->second.empty() ? nullptr : &it->second;
  });
}

size_t DistributedNotification::postFrames(
    const std::function<const std::string*(uid_t owner)>& frameFor) {
  std::string folder = paths::notifyFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;  // nobody has ever observed
  size_t reached = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    if (!endsWith(file, ".sock")) continue;
    struct stat st;
    // fstatat without following links skips symbolic links and anything that is not a socket.
    // st_uid is the owner of the socket file and picks the frame.
    if (fstatat(dirfd(dir), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
      continue;
    }
    const std::string* frame = frameFor(st.st_uid);
    if (frame == nullptr) continue;
    bool stale = false;
    // Only sockets owned by the poster's own user or by root get the full connect timeout.
    bool patient = st.st_uid == geteuid() || st.st_uid == 0;
    if (deliver(folder + "/" + file, *frame, patient, &stale)) {
      reached++;
    } else if (stale) {
      // Its process is gone. Another user's leftovers may not be ours to remove: ignore that.
      unlinkat(dirfd(dir), file.c_str(), 0);
    }
  }
  closedir(dir);
  return reached;
}

}  // namespace tdm
