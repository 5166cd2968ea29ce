/*
 * Runs the tdm_login_probe helper as root against seat and session files written in logind's
 * format, and checks the login and logout lines it prints as the console user changes. SeatData
 * rewrites those files the way logind does. line() builds the exact text expected for a uid, and
 * the probe's stderr goes to a log that one test inspects.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/TempRoot.h"
#include "common/TestProcess.h"

namespace tdm {
namespace {

using test::TestProcess;

// Seat data in logind's own format, under a folder the probe mounts over /run/systemd.
class SeatData {
 public:
  explicit SeatData(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_ + "/seats");
    std::filesystem::create_directories(folder_ + "/sessions");
  }
  // The session file is written before the seat file that names it, so a reader that follows the
  // seat never finds its session missing.
  void activate(const std::string& session, uid_t uid, const std::string& sessionClass = "user") {
    write("sessions/" + session, "UID=" + std::to_string(uid) + "\nUSER=u\nACTIVE=1\nCLASS=" +
                                     sessionClass + "\nSEAT=seat0\n");
    write("seats/seat0", "IS_SEAT0=1\nACTIVE=" + session + "\nACTIVE_UID=" + std::to_string(uid) +
                             "\nSESSIONS=" + session + "\n");
  }
  // A seat with no ACTIVE entry: nobody is at the console.
  void deactivate() { write("seats/seat0", "IS_SEAT0=1\n"); }

 private:
  // Like logind: a complete file renamed into place.
  void write(const std::string& name, const std::string& contents) {
    std::string path = folder_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before the rename
    // moves the complete file into place.
    std::ofstream(path + ".tmp") << contents;
    std::filesystem::rename(path + ".tmp", path);
  }
  std::string folder_;
};

// The line the probe prints for a notification about uid.
std::string line(const std::string& kind, uid_t uid) {
  // Test uids such as 501 may have no passwd entry; then the fallback gid text is used and the
  // name is the uid in digits.
  struct passwd* pw = getpwuid(uid);
  std::string gid = pw != nullptr ? std::to_string(pw->pw_gid) : "4294967295";
  std::string name = pw != nullptr ? pw->pw_name : std::to_string(uid);
  return kind + " " + std::to_string(uid) + " " + gid + " " + name;
}

class LoginNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, so no probe is started without root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  }
  std::unique_ptr<TestProcess> startProbe(const std::string& seatFolder) {
    TestProcess::Options options;
    options.stderrFile = root_.path() + "/probe.log";
    // The probe gets the seat folder and the extra argument "0.3"; its stderr is kept in probe.log
    // for probeLog().
    return TestProcess::start({test::helperProgram("tdm_login_probe"), seatFolder, "0.3"}, options);
  }
  std::string probeLog() {
    std::ifstream in(root_.path() + "/probe.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::TempRoot root_;
};

TEST_F(LoginNotifierTest, SwitchingConsoleUsersPostsLogoutThenLogin) {
  SeatData seat(root_.path() + "/systemd");
  seat.activate("c1", 501);
  auto probe = startProbe(root_.path() + "/systemd");

  // A user already at the console: a login at once, and again after the delay.
  EXPECT_EQ(probe->readLine(), line("login", 501));
  EXPECT_EQ(probe->readLine(), "ready 501");
  EXPECT_EQ(probe->readLine(), line("login", 501));
  EXPECT_EQ(probe->readLine(), "settled");

  seat.activate("c2", 502);
  EXPECT_EQ(probe->readLine(), line("logout", 501));
  EXPECT_EQ(probe->readLine(), line("login", 502));

  // The login screen is nobody; an empty seat stays nobody; root at the console is somebody.
  seat.activate("c3", 120, "greeter");
  EXPECT_EQ(probe->readLine(), line("logout", 502));
  // Going from the greeter to an empty seat is nobody to nobody, so no line comes and the next one
  // read is root's login.
  seat.deactivate();
  seat.activate("c4", 0);
  EXPECT_EQ(probe->readLine(), line("login", 0));
}

TEST_F(LoginNotifierTest, RootAtTheConsoleGetsNoDelayedLogin) {
  SeatData seat(root_.path() + "/systemd");
  seat.activate("c1", 0);
  auto probe = startProbe(root_.path() + "/systemd");
  EXPECT_EQ(probe->readLine(), line("login", 0));
  EXPECT_EQ(probe->readLine(), "ready 0");
  EXPECT_EQ(probe->readLine(), "settled");  // nothing between: the delayed login is for users
}

TEST_F(LoginNotifierTest, WithoutSeatDataNobodyIsAtTheConsole) {
  std::filesystem::create_directories(root_.path() + "/empty");
  auto probe = startProbe(root_.path() + "/empty");
  EXPECT_EQ(probe->readLine(), "ready -1");
  EXPECT_EQ(probe->readLine(), "settled");
  probe->kill(SIGTERM);
  probe->wait();
  std::string log = probeLog();
  // The second search starts past the first match, so finding nothing proves the message was
  // logged only once.
  size_t first = log.find("tdm_login_probe[");
  ASSERT_NE(first, std::string::npos) << "the missing seat data is logged";
  EXPECT_EQ(log.find("tdm_login_probe[", first + 1), std::string::npos) << "once: " << log;
}

}  // namespace
}  // namespace tdm
