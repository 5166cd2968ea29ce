/*
 * Serves the engine's message port on a thread of its own. A registration is answered with the
 * script URL. Every update is answered with state 1 and, while no answer has come and withdraw()
 * has not been called, the question as currentAlert. Each alert answer's result is appended to
 * answers_. The constructor blocks until the thread has created the server and published its run
 * loop, and mutex_ guards what the handler shares with the test.
 */
#include "agent/QuestioningEngine.h"

#include <future>

#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/KWREngineMessages.h"
#include "support/PropertyList.h"

namespace tdm::test {

QuestioningEngine::QuestioningEngine(const KWRError& question, const std::string& scriptURL)
    : scriptURL_(scriptURL) {
  question_ = Dictionary{{"errorData", Data{archive(question)}}, {"uuid", "question-1"}};
  std::promise<RunLoop*> ready;
  thread_ = std::thread([&] {
    auto handler = [this](uint32_t id, std::string_view data,
                          const PeerCredentials&) -> std::optional<std::string> {
      std::lock_guard<std::mutex> lock(mutex_);
      if (id == KWREngineMessageRegister) return plist::toXml(Value(scriptURL_));
      if (id == KWREngineMessageUpdate) {
        Dictionary progress{{"state", 1}};
        if (answers_.empty() && !withdrawn_) progress.set("currentAlert", question_);
        return plist::toXml(Value(progress));
      }
      if (id == KWREngineMessageAlertAnswer) {
        auto answer = unarchiveValue(data);
        // -1 stands for an answer whose data did not unarchive.
        answers_.push_back(answer ? (*answer)["result"].asInt() : -1);
      }
      return std::nullopt;
    };
    std::string error;
    server_ = MessagePortServer::create(KWREnginePortName, handler, &error);
    ready.set_value(&RunLoop::current());
    RunLoop::current().run();
    server_.reset();
  });
  loop_ = ready.get_future().get();
}

QuestioningEngine::~QuestioningEngine() {
  // Stopping the loop lets the thread reset the server and return, so join can finish.
  loop_->stop();
  thread_.join();
}

void QuestioningEngine::withdraw() {
  std::lock_guard<std::mutex> lock(mutex_);
  withdrawn_ = true;
}

std::vector<int64_t> QuestioningEngine::answers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

}  // namespace tdm::test
