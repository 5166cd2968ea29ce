/*
 * Tests notifications sent between processes over Unix sockets. A helper program observes and
 * prints each note it receives, and post reports how many processes it reached, removing the
 * sockets of observers that have died. A post reaches other users' observers only when it is
 * marked for all users. An observer that runs out of descriptors is expected to back off rather
 * than spin. An in-process center must ignore malformed frames and deliver valid posts through its
 * run loop.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#include <thread>

#include "common/RunLoopWait.h"
#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "common/TestUsers.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/SocketFolder.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/Paths.h"
#include "support/UnixSocket.h"

namespace tdm {
namespace {

using test::TestProcess;

class DistributedNotificationTest : public ::testing::Test {
 protected:
  // The helper prints "ready " and its socket path once it listens. Waiting for that line means no
  // post races the observer's start, and the path is kept for checks on the socket file.
  std::unique_ptr<TestProcess> startObserver(std::optional<uid_t> uid = std::nullopt) {
    TestProcess::Options options;
    // The environment entry points the helper at this test's temporary root, so the helper and the
    // test use the same one.
    options.environment = {root_.environmentEntry()};
    options.uid = uid;
    auto observer = TestProcess::start({test::helperProgram("tdm_notify_helper"), "observe",
                                        KWRScriptStoppedDistributedNotificationName, "other"},
                                       options);
    auto ready = observer->readLine();
    EXPECT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
    if (ready && ready->size() > 6) observerSockets_.push_back(ready->substr(6));
    return observer;
  }

  test::TempRoot root_;
  std::vector<std::string> observerSockets_;
};

TEST_F(DistributedNotificationTest, ReachesEveryObserverAndSkipsDeadOnes) {
  auto first = startObserver();
  auto second = startObserver();
  auto dead = startObserver();
  // SIGKILL gives the observer no chance to remove its own socket.
  dead->kill(SIGKILL);
  dead->wait();
  struct stat st;
  ASSERT_EQ(stat(observerSockets_[2].c_str(), &st), 0) << "a killed observer leaves its socket";

  Dictionary info{{"pid", 42}, {"path", "/x"}};
  // Only the two live observers are counted. The dead one's socket is found and removed along the
  // way, as the check below shows.
  size_t reached = DistributedNotificationCenter::post(KWRScriptStoppedDistributedNotificationName,
                                                       "file:///s.kwzscript", info);
  EXPECT_EQ(reached, 2u);
  // The helper prints the name, the object, the info as key=value pairs and the poster's user id.
  std::string expected =
      std::string("note ") + KWRScriptStoppedDistributedNotificationName +
      " object=file:///s.kwzscript info=pid=42,path=/x poster=" + std::to_string(geteuid());
  EXPECT_EQ(first->readLine(), expected);
  EXPECT_EQ(second->readLine(), expected);
  EXPECT_NE(stat(observerSockets_[2].c_str(), &st), 0) << "the dead observer's socket is removed";

  // A name nobody observes reaches the processes but no observer inside them.
  DistributedNotificationCenter::post("unobserved");
  // first's next line is the "other" note, which shows the unobserved post printed nothing.
  DistributedNotificationCenter::post("other", "after");
  EXPECT_EQ(first->readLine(), "note other object=after info= poster=" + std::to_string(geteuid()));
}

TEST_F(DistributedNotificationTest, OtherUsersReceiveOnlyPostsForAllUsers) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  uid_t uid = user->uid;
  std::string error;
  // Opening and closing the socket folder as root makes it exist before the test user's observer
  // starts.
  close(openSocketFolder(paths::notifyFolder(), &error));  // as root, before the user's observer
  auto observer = startObserver(uid);
  // A plain post does not reach the other user's observer. Its next line is the all-users note,
  // with root's uid 0 as the poster.
  DistributedNotificationCenter::post("other", "mine only");
  DistributedNotificationCenter::post(
      "other", "everyone", {},
      DistributedNotification::kDeliverImmediately | DistributedNotification::kPostToAllUsers);
  EXPECT_EQ(observer->readLine(), "note other object=everyone info= poster=0");

  // And a user's post for all users reaches root's observers.
  auto rootObserver = startObserver();
  TestProcess::Options asUser;
  asUser.environment = {root_.environmentEntry()};
  asUser.uid = uid;
  auto poster = TestProcess::start(
      {test::helperProgram("tdm_notify_helper"), "post", "other", "from user", "--all"}, asUser);
  // The user's all-users post reaches both observers, root's and the user's own.
  EXPECT_EQ(poster->readLine(), "reached 2");
  EXPECT_EQ(rootObserver->readLine(),
            "note other object=from user info= poster=" + std::to_string(uid));
}

TEST_F(DistributedNotificationTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
  std::string log = root_.path() + "/observer.log";
  TestProcess::Options options;
  // TDM_NOFILE_LIMIT=16 caps the observer's descriptors, so 24 silent connections exhaust them.
  options.environment = {root_.environmentEntry(), "TDM_NOFILE_LIMIT=16"};
  options.stderrFile = log;
  auto observer =
      TestProcess::start({test::helperProgram("tdm_notify_helper"), "observe", "other"}, options);
  auto ready = observer->readLine();
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
  std::string socketPath = ready->substr(6);

  // Posters that connect and say nothing, more of them than the observer has descriptors.
  std::vector<int> posters;
  for (int i = 0; i < 24; i++) {
    int error = 0;
    // Connections that fail are skipped, and those that succeed are closed at the end of the test.
    int fd = unixsocket::connectNoFollow(socketPath, unixsocket::deadlineAfter(5), &error);
    if (fd >= 0) posters.push_back(fd);
  }
  auto lines = [&] {
    std::string text;
    readFile(log, &text);
    size_t n = 0;
    // Counts each "cannot accept" in the observer's log, one per report of a failed accept.
    for (size_t at = text.find("cannot accept"); at != std::string::npos;
         at = text.find("cannot accept", at + 1))
      n++;
    return n;
  };
  // It says so now and then, waits in between, and does not spin meanwhile.
  ASSERT_TRUE(test::waitUntil([&] { return lines() >= 3; }, 10)) << lines();
  std::string stat;
  ASSERT_TRUE(readFile("/proc/" + std::to_string(observer->pid()) + "/stat", &stat));
  // The command name in /proc/pid/stat is in parentheses and may contain spaces, so fields are
  // split after the last ')'. Index 0 is then the state, and indexes 11 and 12 are user and system
  // time in clock ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  double cpu = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Under half a second of processor time, with fewer than 20 reports, shows the observer waited
  // between attempts.
  EXPECT_LT(cpu, 0.5) << "seconds of processor time";
  EXPECT_LT(lines(), 20u);
  for (int fd : posters)
    close(fd);
}

TEST_F(DistributedNotificationTest, InProcessObserversAndMalformedFrames) {
  // The center delivers to observers through this thread's run loop, which the test must run
  // itself.
  DistributedNotificationCenter center(RunLoop::current());
  std::vector<std::string> received;
  auto token =
      center.addObserver("ping", [&](const Notification& n) { received.push_back(n.object); });
  ASSERT_NE(token, 0u);

  auto sendRaw = [&](const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", center.socketPath().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    close(fd);
  };
  sendRaw("junk");                                        // a header declaring 1.7 GB
  sendRaw(std::string("\x00\x00\x00\x09garbage!!", 13));  // not a property list
  sendRaw(std::string("\x00\x00\x01\x00short", 9));       // truncated
  std::string frame = DistributedNotification::encode("ping", "first", {});
  sendRaw(frame + frame);  // two frames on one connection
  // post reaches this process's center, the only observer of "ping".
  EXPECT_EQ(DistributedNotificationCenter::post("ping", "valid"), 1u);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Runs the loop until something arrives or 20 seconds pass, then runs it while runOnce keeps
  // returning true, so a late "first" would still be recorded.
  while (received.empty() && std::chrono::steady_clock::now() < deadline) {
    RunLoop::current().runOnce(0.1);
  }
  while (RunLoop::current().runOnce(0.05)) {
  }
  // Only the posted "valid" is expected. Nothing from the raw connections arrives, the doubled
  // frame included.
  EXPECT_EQ(received, std::vector<std::string>{"valid"});

  // After the observer is removed, a post of "ping" is no longer recorded.
  center.removeObserver(token);
  DistributedNotificationCenter::post("ping", "unheard");
  while (RunLoop::current().runOnce(0.05)) {
  }
  EXPECT_EQ(received.size(), 1u);
}

}  // namespace
}  // namespace tdm
