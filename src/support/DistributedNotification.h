// Posting notifications to other processes, and their wire form.
//
// Every observing process listens on a socket of its own in the notification folder (see
// platform/DistributedNotificationCenter). Posting connects to each socket there and writes one
// frame: length (u32, big-endian), then a binary property list {"name", "object", "userInfo"}.
// Delivery is best effort: an observer that is gone is skipped (and its socket removed), one
// that does not read is given up after a short wait, and another user's observer that does not
// take the connection at once is skipped.
#ifndef TIDEMARK_SUPPORT_DISTRIBUTEDNOTIFICATION_H_
#define TIDEMARK_SUPPORT_DISTRIBUTEDNOTIFICATION_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/NotificationCenter.h"
#include "support/PropertyList.h"
#include "support/Value.h"

namespace tdm {

class DistributedNotification {
 public:
  // Options of post(). Delivery is always immediate here (no observer is ever suspended); the
  // flag is accepted for the callers that ask for it.
  static constexpr unsigned kDeliverImmediately = 1;
  // Also deliver to processes of other users; without it only the poster's own user's
  // processes receive the notification.
  static constexpr unsigned kPostToAllUsers = 2;

  static constexpr size_t kFrameHeaderSize = 4;
  // Largest notification accepted (the preferences document travels in one).
  static constexpr size_t kMaxFrameSize = 16u << 20;

  // Returns how many observing processes received the frame.
  static size_t post(const std::string& name, const std::string& object = {},
                     const Dictionary& userInfo = {}, unsigned options = kDeliverImmediately);

  // Posts to the observing processes of every user, each receiving the user info that
  // userInfoFor gives for the owner of its socket (nullopt: none for that user). For news whose
  // details are for one user's eyes only.
  static size_t postPerUser(const std::string& name, const std::string& object,
                            const std::function<std::optional<Dictionary>(uid_t)>& userInfoFor);

  // The whole frame, header included; empty when the user info cannot be serialised.
  static std::string encode(const std::string& name, const std::string& object,
                            const Dictionary& userInfo);
  // Decodes a frame's payload (after the header); kUntrustedLimits for another user's post.
  static std::optional<Notification> decode(
      std::string_view payload, std::string* error = nullptr,
      const plist::ReadLimits& limits = plist::kTrustedLimits);

 private:
  // Delivers frameFor(owner of the socket) to every observer socket (none when null).
  static size_t postFrames(const std::function<const std::string*(uid_t owner)>& frameFor);
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_DISTRIBUTEDNOTIFICATION_H_
