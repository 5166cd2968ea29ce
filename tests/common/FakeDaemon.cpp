/*
 * Serves the daemon's port from a background thread with its own run loop. It logs each request
 * under a mutex and answers from the reply tables. The constructor returns only once that loop
 * exists, and the destructor stops it and joins the thread.
 */
#include "common/FakeDaemon.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/KWRDaemonMessages.h"
#include "support/KeyedMessagePayload.h"

namespace tdm::test {

FakeDaemon::FakeDaemon(std::map<uint32_t, Value> replies,
                       std::map<uint32_t, std::string> rawReplies)
    : replies_(std::move(replies)), rawReplies_(std::move(rawReplies)) {
  std::promise<RunLoop*> ready;
  // The promise is captured by reference, which holds because the constructor waits on its future
  // before returning.
  thread_ = std::thread([&] {
    auto handler = [this](uint32_t id, std::string_view data,
                          const PeerCredentials& peer) -> std::optional<std::string> {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(
            {id, decodeKeyedPayload(data).value_or(Value("(not a plist)")), peer.uid});
      }
      // A raw reply wins over a keyed one for the same identifier.
      if (rawReplies_.count(id) != 0) return rawReplies_[id];
      if (replies_.count(id) == 0) return std::nullopt;
      return encodeKeyedPayload(replies_[id]);
    };
    std::string error;
    auto server = MessagePortServer::create(KWRDaemonPortName, handler, &error);
    EXPECT_NE(server, nullptr) << error;
    ready.set_value(&RunLoop::current());
    RunLoop::current().run();
  });
  loop_ = ready.get_future().get();
}

FakeDaemon::~FakeDaemon() {
  loop_->stop();
  thread_.join();
}

// Returns a copy, so callers can read it while the server thread keeps appending.
std::vector<FakeDaemon::Request> FakeDaemon::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<FakeDaemon::Request> FakeDaemon::requestsWithIdentifier(uint32_t identifier) {
  std::vector<Request> matching;
  for (auto& r : requests()) {
    if (r.identifier == identifier) matching.push_back(r);
  }
  return matching;
}

}  // namespace tdm::test
