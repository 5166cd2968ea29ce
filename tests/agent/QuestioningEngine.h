// An engine's port that registers a client for a given script, asks one question until it is
// answered and records every answer, for tests of what the agent does with a question the real
// engine does not ask in a run a test can set up.
#ifndef TIDEMARK_TESTS_AGENT_QUESTIONINGENGINE_H_
#define TIDEMARK_TESTS_AGENT_QUESTIONINGENGINE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/KWRError.h"
#include "support/Value.h"

namespace tdm {
class MessagePortServer;
class RunLoop;
}  // namespace tdm

namespace tdm::test {

class QuestioningEngine {
 public:
  // scriptURL: what the engine answers a registration with (the running script's file).
  QuestioningEngine(const KWRError& question, const std::string& scriptURL = "file:///Sync");
  ~QuestioningEngine();

  std::vector<int64_t> answers();
  // Stops asking without an answer, as the engine does when a question times out.
  void withdraw();

 private:
  std::mutex mutex_;
  std::string scriptURL_;
  Dictionary question_;
  std::vector<int64_t> answers_;
  bool withdrawn_ = false;
  std::unique_ptr<MessagePortServer> server_;
  std::thread thread_;
  RunLoop* loop_ = nullptr;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_AGENT_QUESTIONINGENGINE_H_
