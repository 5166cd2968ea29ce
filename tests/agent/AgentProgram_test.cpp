// The agent program as the daemon has it started: the daemon touches the user's trigger file
// when an error is queued, the user's path unit watches that file and its service starts the
// program, which shows the error. One agent per session: a second one leaves at once, and a
// lock left by an agent that was killed does not keep the next one out.
//
// A user service manager cannot run here, so the test does its part: it reads the installed
// units (watched file, command) and runs the command when the daemon has touched the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <fstream>
#include <map>
#include <sstream>

#include "common/PrivateDaemon.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TestProcess.h"
#include "support/KWRError.h"

namespace {

using tdm::Dictionary;

constexpr int kWait = 15000;

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The "Key=value" lines of a unit file (the last of each key).
std::map<std::string, std::string> unitEntries(const std::string& path) {
  std::map<std::string, std::string> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return entries;
}

TEST(AgentProgramTest, TheTriggerStartsTheAgentWhichShowsTheQueuedErrorOncePerSession) {
  tdm::test::PrivateDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  tdm::test::ScratchFolder session;
  std::string runtime = session.folder("runtime", 0700);

  // The path unit watches the file the daemon touches, and starts the agent's service, whose
  // command is the agent program alone.
  const std::string units = std::string(TIDEMARK_BUILD_DIR) + "/packaging/";
  auto path = unitEntries(units + "tidemark-agent.path");
  auto service = unitEntries(units + "tidemark-agent.service");
  ASSERT_EQ(path["PathChanged"], "/run/tidemark/agent/%U");
  EXPECT_EQ(path["Unit"], "tidemark-agent.service");
  std::string command = service["ExecStart"];
  ASSERT_TRUE(command.ends_with("/TidemarkAgent")) << command;
  const std::string trigger =
      daemon.root().path() + "/run/tidemark/agent/" + std::to_string(geteuid());

  // An error queued for the user touches the trigger.
  EXPECT_NE(access(trigger.c_str(), F_OK), 0);
  KWRDaemonCommunicationManager& people = daemon.client();
  ASSERT_TRUE(people.loadPreferences());
  Dictionary record = people.currentUserPreferences();
  record.set("Errors", tdm::Array{tdm::encodeObject(*KWRError::errorWithNumber(3050))});
  people.setUserPreferencesForUID(geteuid(), record);
  ASSERT_TRUE(people.savePreferences());
  ASSERT_TRUE(QTest::qWaitFor([&] { return access(trigger.c_str(), F_OK) == 0; }, kWait))
      << daemon.log();

  // What the service manager then runs, in the session's environment.
  auto startAgent = [&](const std::string& log) {
    tdm::test::TestProcess::Options options;
    options.environment = {daemon.root().environmentEntry(), "XDG_RUNTIME_DIR=" + runtime,
                           "QT_QPA_PLATFORM=offscreen"};
    options.stderrFile = session / log;
    return tdm::test::TestProcess::start({tdm::test::builtProgram("bin/TidemarkAgent")}, options);
  };
  auto agent = startAgent("agent.log");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return contents(session / "agent.log").find("showing error 3050") != std::string::npos;
      },
      kWait))
      << contents(session / "agent.log");
  ASSERT_TRUE(people.loadPreferences());
  EXPECT_TRUE(people.currentUserPreferences().get("Errors").asArray().empty())
      << "taken off the queue";

  // A second start in the same session (the trigger again, the login's autostart) leaves the
  // first one alone.
  auto second = startAgent("second.log");
  EXPECT_EQ(second->wait(), 0);
  EXPECT_NE(contents(session / "second.log").find("already running"), std::string::npos)
      << contents(session / "second.log");
  EXPECT_EQ(kill(agent->pid(), 0), 0) << "the first agent still runs";

  // Killed, the first agent leaves its lock behind; the next agent takes it over.
  agent->kill(SIGKILL);
  agent->wait();
  auto third = startAgent("third.log");
  const std::string lock = runtime + "/tidemark-agent.lock";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return contents(lock).starts_with(std::to_string(third->pid()) + "\n"); }, kWait))
      << contents(lock) << contents(session / "third.log");
}

}  // namespace
