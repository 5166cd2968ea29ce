// A daemon of a test's own, under a private installation root: started in the foreground,
// ready to take runs, and ended with every engine it launched when the object goes away. Runs
// are started with `tidemark run`, which finds the daemon through the root.
#ifndef TIDEMARK_TESTS_COMMON_PRIVATEDAEMON_H_
#define TIDEMARK_TESTS_COMMON_PRIVATEDAEMON_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "support/KWRDaemonCommunicationManager.h"

namespace tdm::test {

class PrivateDaemon {
 public:
  // environment: "NAME=value" entries for the daemon (and so for the engines it starts).
  explicit PrivateDaemon(const std::vector<std::string>& environment = {});
  ~PrivateDaemon();
  PrivateDaemon(const PrivateDaemon&) = delete;
  PrivateDaemon& operator=(const PrivateDaemon&) = delete;

  // True once the daemon answers; false when it did not start (log() tells why).
  bool ready() const { return ready_; }
  // What the daemon wrote to its standard error.
  std::string log() const;
  // The engine the daemon launched last, as its log tells; 0 for none.
  pid_t lastEnginePid() const;
  KWRDaemonCommunicationManager& client() { return *client_; }
  const TempRoot& root() const { return root_; }

 private:
  TempRoot root_;
  std::unique_ptr<TestProcess> process_;
  std::unique_ptr<KWRDaemonCommunicationManager> client_;
  bool ready_ = false;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_PRIVATEDAEMON_H_
