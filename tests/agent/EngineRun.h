// A real engine running a small mirror backup whose deletions it asks about (question 30000),
// started directly against a stand-in daemon that only answers its ping: the run holds at the
// question until it is answered, stopped or timed out, which gives tests a run to act on at a
// known point.
#ifndef TIDEMARK_TESTS_AGENT_ENGINERUN_H_
#define TIDEMARK_TESTS_AGENT_ENGINERUN_H_

#include <memory>
#include <string>
#include <vector>

#include "common/FakeDaemon.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"

namespace tdm::test {

class EngineRun {
 public:
  // The destination's copy holds 8 of the 10 source items and extraDestinationFiles items that
  // are not in the source, so many that their deletion is asked about. alertWaitSeconds caps the
  // engine's wait for an answer (0: its own).
  EngineRun(const TempRoot& root, int extraDestinationFiles, double alertWaitSeconds = 0);
  // Runs a script saved at scriptPath (root's, run as root).
  EngineRun(const TempRoot& root, const std::string& scriptPath);
  ~EngineRun();

  const std::string& scriptPath() const { return script_; }
  // Items still in the destination's copy.
  int destinationItems() const;
  // Waits for the engine to exit: its status.
  int wait();

 private:
  void start(const TempRoot& root, double alertWaitSeconds);

  FakeDaemon daemon_;
  std::string data_;
  std::string script_;
  std::unique_ptr<TestProcess> engine_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_AGENT_ENGINERUN_H_
