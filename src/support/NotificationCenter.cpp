/*
 * Keeps a list of observer entries, each matched by name and sender, and calls the matching
 * observers synchronously for every post. addObserver and removeObserver change the list under one
 * mutex. post copies the matching entries out under that mutex and calls them after releasing it.
 * Each entry's removed flag lets a post skip an observer that was taken off after the copy was
 * made.
 */
#include "support/NotificationCenter.h"

#include <algorithm>

namespace tdm {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // outlives every observer
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* sender,
                                                          Observer observer) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->sender = sender;
  entry->observer = std::move(observer);
  std::lock_guard<std::mutex> lock(mutex_);
  // Each registration takes the next value of a counter that starts at 1, so no token is handed
  // out twice and a token of 0 never matches.
  entry->token = nextToken_++;
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [token](const auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

void NotificationCenter::post(const Notification& notification) {
  // Observers run without the lock, so that they may post and (un)register themselves.
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      // An empty entry name or a null entry sender acts as a wildcard, so an entry with both
      // matches every notification.
      if (!e->name.empty() && e->name != notification.name) continue;
      if (e->sender != nullptr && e->sender != notification.sender) continue;
      matching.push_back(e);
    }
  }
  // Matches are called in registration order, each one on the posting thread.
  for (const auto& e : matching) {
    if (!e->removed) e->observer(notification);
  }
}

void NotificationCenter::post(std::string name, const void* sender, Dictionary userInfo) {
  Notification n;
  n.name = std::move(name);
  n.sender = sender;
  n.userInfo = std::move(userInfo);
  post(n);
}

}  // namespace tdm
