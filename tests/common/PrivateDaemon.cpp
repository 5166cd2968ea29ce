/*
 * Runs the daemon in the foreground under a TempRoot built first (members are built in declaration
 * order, so TIDEMARK_ROOT is set before the process starts), connects a client and waits until it
 * reports ready. Its standard error goes to a log in the root, which later serves to find the
 * engines it launched through their "Launched engine (pid N" lines.
 */
#include "common/PrivateDaemon.h"

#include <signal.h>

#include "common/RunLoopWait.h"
#include "common/RunProgram.h"
#include "support/FileUtil.h"
#include "support/MessagePortClient.h"

namespace tdm::test {

namespace {
const std::string kLaunched = "Launched engine (pid ";
}

PrivateDaemon::PrivateDaemon(const std::vector<std::string>& environment) {
  TestProcess::Options options;
  options.environment = environment;
  options.environment.push_back(root_.environmentEntry());
  options.stderrFile = root_.path() + "/daemon.log";
  process_ = TestProcess::start({builtProgram("sbin/TidemarkDaemon"), "--foreground"}, options);
  client_ = std::make_unique<KWRDaemonCommunicationManager>(MessagePortClient::Options{});
  client_->setTimeouts(10, 10);
  ready_ = process_ != nullptr && waitUntil([&] { return client_->isKeepwelldReady(); });
}

PrivateDaemon::~PrivateDaemon() {
  if (!process_) return;
  // An engine left waiting (paused, or asking a question) would outlive the test.
  std::string text = log();
  for (size_t at = text.find(kLaunched); at != std::string::npos;
       at = text.find(kLaunched, at + 1)) {
    pid_t engine = std::stoi(text.substr(at + kLaunched.size()));
    std::string command;
    readFile("/proc/" + std::to_string(engine) + "/cmdline", &command);
    // Only a pid still running TidemarkEngine is killed, so a number reused by another process is
    // left alone.
    if (command.find("TidemarkEngine") != std::string::npos) kill(engine, SIGKILL);
  }
  process_->kill(SIGTERM);
  process_->wait();
}

std::string PrivateDaemon::log() const {
  std::string text;
  readFile(root_.path() + "/daemon.log", &text);
  return text;
}

pid_t PrivateDaemon::lastEnginePid() const {
  std::string text = log();
  size_t at = text.rfind(kLaunched);
  // std::stoi reads the digits after the marker and stops at the first non-digit, so "Launched
  // engine (pid 4321)" gives 4321.
  return at == std::string::npos ? 0 : std::stoi(text.substr(at + kLaunched.size()));
}

}  // namespace tdm::test
