/*
 * Tests NotificationCenter dispatch. An observer registered with a name and a sender sees only
 * that name from that sender. One registered with an empty name and no sender sees every post.
 * Observers run in registration order, and removing or adding observers from inside a callback
 * changes which observers are called.
 */
#include "support/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tdm {
namespace {

TEST(NotificationCenterTest, ObserversMatchByNameAndSender) {
  NotificationCenter center;
  int notifier = 0;
  int stranger = 0;
  std::vector<std::string> seen;
  // This observer is tied to the address of `notifier`, so posts naming a different object with
  // the same name do not reach it.
  center.addObserver("NVLoginNotification", &notifier, [&](const Notification& n) {
    seen.push_back("login:" + n.userInfo.get("u").asString());
  });
  center.addObserver("", [&](const Notification& n) { seen.push_back("any:" + n.name); });

  center.post("NVLoginNotification", &notifier, Dictionary{{"u", "ann"}});
  center.post("NVLoginNotification", &stranger);  // another sender: only the catch-all
  center.post("NVLogoutNotification");
  // For the first post, the specific observer runs before the catch-all because it was registered
  // first.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"login:ann", "any:NVLoginNotification",
                                      "any:NVLoginNotification", "any:NVLogoutNotification"}));
}

TEST(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledAfterwards) {
  NotificationCenter center;
  std::vector<int> calls;
  NotificationCenter::Token second = 0;
  NotificationCenter::Token first = center.addObserver("n", [&](const Notification&) {
    calls.push_back(1);
    center.removeObserver(first);   // itself
    center.removeObserver(second);  // and the one after it, before it is reached
    // An observer added during a post is not called for that post, only for later ones.
    center.addObserver("n", [&](const Notification&) { calls.push_back(3); });
  });
  second = center.addObserver("n", [&](const Notification&) { calls.push_back(2); });
  center.post("n");
  // The second observer was removed before its turn, so it is skipped even though it was
  // registered when the post began.
  EXPECT_EQ(calls, std::vector<int>{1});
  center.post("n");
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace tdm
