// A daemon's port served on a thread of its own, for tests of the daemon's clients: records
// every request (with the sender's uid) and answers from a table. Identifiers missing from the
// table get no reply; raw replies are sent as they are.
#ifndef TIDEMARK_TESTS_COMMON_FAKEDAEMON_H_
#define TIDEMARK_TESTS_COMMON_FAKEDAEMON_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Value.h"

namespace tdm {
class RunLoop;
}

namespace tdm::test {

class FakeDaemon {
 public:
  struct Request {
    uint32_t identifier;
    Value argument;  // the decoded keyed payload, or "(not a plist)"
    uid_t senderUID;
  };

  explicit FakeDaemon(std::map<uint32_t, Value> replies,
                      std::map<uint32_t, std::string> rawReplies = {});
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::vector<Request> requests();
  std::vector<Request> requestsWithIdentifier(uint32_t identifier);

 private:
  std::map<uint32_t, Value> replies_;
  std::map<uint32_t, std::string> rawReplies_;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
  RunLoop* loop_ = nullptr;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_FAKEDAEMON_H_
