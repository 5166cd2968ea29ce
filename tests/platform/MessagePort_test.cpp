#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/TempRoot.h"
#include "common/TestProcess.h"
#include "common/TestUsers.h"
#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "platform/SocketFolder.h"
#include "support/MessagePortClient.h"
#include "support/MessagePortFrame.h"
#include "support/Paths.h"
#include "support/UnixSocket.h"

namespace tdm {
namespace {

using test::TestProcess;
using Status = MessagePortClient::Status;

constexpr const char* kPort = "Norvane Tidemark Test";

uint32_t fourChars(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

class MessagePortTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestProcess> startServer(const std::vector<std::string>& extra = {},
                                           std::optional<uid_t> uid = std::nullopt) {
    std::vector<std::string> argv = {test::helperProgram("tdm_port_helper"), "serve", kPort};
    argv.insert(argv.end(), extra.begin(), extra.end());
    TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.stderrFile = serverLog();
    options.uid = uid;
    auto server = TestProcess::start(argv, options);
    auto line = server->readLine();
    EXPECT_TRUE(line && line->rfind("ready", 0) == 0) << line.value_or("(nothing)");
    return server;
  }

  std::string serverLog() const { return root_.path() + "/server.log"; }

  std::string readServerLog() const {
    std::ifstream in(serverLog());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Writes raw bytes to the port, closes our side, and returns whatever came back.
  std::string sendRaw(const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = MessagePortClient(kPort).socketPath();
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    // The server may hang up before it has read everything: no SIGPIPE, no size check.
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    struct timeval tv = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
  }

  test::TempRoot root_;
};

TEST_F(MessagePortTest, TwoProcessesExchangeRequestsAndReplies) {
  auto server = startServer();
  MessagePortClient client(kPort);

  auto echo = client.send(fourChars("ECHO"), "hello");
  EXPECT_EQ(echo.status, Status::Success);
  EXPECT_EQ(echo.data, "hello");

  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++)
    big[i] = static_cast<char>(i * 7);
  auto large = client.send(fourChars("ECHO"), big);
  EXPECT_EQ(large.status, Status::Success);
  EXPECT_TRUE(large.data == big);

  EXPECT_EQ(client.send(fourChars("NONE"), "x").status, Status::NoReply);
  auto empty = client.send(fourChars("ECHO"), "");
  EXPECT_EQ(empty.status, Status::Success);  // an empty reply is still a reply
  EXPECT_EQ(empty.data, "");

  auto who = client.send(fourChars("WHO?"), "");
  EXPECT_EQ(who.data, std::to_string(getuid()) + " " + std::to_string(getpid()));

  // Every local user may reach the daemon's kind of port; only owners manage the folder.
  struct stat st;
  ASSERT_EQ(stat(client.socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(stat(paths::runFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST_F(MessagePortTest, ALiveNameIsRefusedAndADeadServersSocketIsReplaced) {
  auto first = startServer();
  std::string error;
  auto handler = [](uint32_t, std::string_view, const PeerCredentials&) {
    return std::optional<std::string>("second");
  };
  EXPECT_EQ(MessagePortServer::create(kPort, handler, &error), nullptr);
  EXPECT_NE(error.find("served by another process"), std::string::npos) << error;

  first->kill(SIGKILL);
  first->wait();
  MessagePortClient client(kPort);
  struct stat st;
  ASSERT_EQ(stat(client.socketPath().c_str(), &st), 0) << "a killed server leaves its socket";
  EXPECT_EQ(client.send(fourChars("ECHO"), "x").status, Status::NoPort);

  // The next server takes the name over; here one in this process, on a thread's loop.
  std::promise<RunLoop*> loopReady;
  std::thread serving([&] {
    auto server = MessagePortServer::create(kPort, handler, &error);
    loopReady.set_value(server ? &RunLoop::current() : nullptr);
    if (server) RunLoop::current().run();
  });
  RunLoop* loop = loopReady.get_future().get();
  ASSERT_NE(loop, nullptr) << error;
  auto reply = client.send(fourChars("ECHO"), "x");
  EXPECT_EQ(reply.status, Status::Success);
  EXPECT_EQ(reply.data, "second");
  loop->stop();
  serving.join();
  EXPECT_NE(stat(client.socketPath().c_str(), &st), 0) << "a server removes its socket";
}

TEST_F(MessagePortTest, MissingPortAndSilentServerGiveDistinctStatuses) {
  MessagePortClient client(kPort);
  // No socket at all, and generous timeouts: "no port" must not wait for them.
  EXPECT_EQ(client.send(fourChars("ECHO"), "x", 60, 60).status, Status::NoPort);

  // A socket that is listened on but never served: the request goes out, no reply comes.
  std::string error;
  ASSERT_GE(MessagePortClient(kPort).socketPath().size(), 1u);
  auto server = MessagePortServer::create(
      kPort, [](uint32_t, std::string_view, const PeerCredentials&) { return std::nullopt; },
      &error);
  ASSERT_NE(server, nullptr) << error;  // bound, but this thread never runs its loop
  auto result = client.send(fourChars("ECHO"), "x", 5, 0.3);
  EXPECT_EQ(result.status, Status::TimedOut);
}

TEST_F(MessagePortTest, MalformedRequestsGetNoReplyAndTheServerKeepsServing) {
  auto server = startServer();
  auto header = [](uint32_t id, uint32_t length) {
    std::string h = messageport::encodeRequest(id, "");
    h[4] = static_cast<char>(length >> 24);
    h[5] = static_cast<char>(length >> 16);
    h[6] = static_cast<char>(length >> 8);
    h[7] = static_cast<char>(length);
    return h;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"short header", std::string("\x00\x00\x10", 3)},
      {"length larger than the data", header(fourChars("ECHO"), 100) + "only ten b"},
      {"length of 4 GiB", header(fourChars("ECHO"), 0xFFFFFFFFu) + "x"},
      {"100 MB payload", header(fourChars("ECHO"), 100u << 20) + std::string(65536, 'p')},
      {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  MessagePortClient client(kPort);
  for (const Case& c : cases) {
    EXPECT_EQ(sendRaw(c.bytes), "") << c.what << ": a malformed request gets no reply";
    auto after = client.send(fourChars("ECHO"), "still here");
    EXPECT_EQ(after.data, "still here") << "after " << c.what;
  }
  std::string log = readServerLog();
  EXPECT_NE(log.find("incomplete request (3 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find("incomplete request (18 bytes)"), std::string::npos) << log;
  EXPECT_NE(log.find("request of 4294967295 bytes refused"), std::string::npos) << log;
  EXPECT_NE(log.find("request of 104857600 bytes refused"), std::string::npos) << log;
  EXPECT_NE(log.find("request of 790644820 bytes refused"), std::string::npos) << log;
}

TEST_F(MessagePortTest, PeerChecksAndOwnerOnlyPortsKeepOtherUsersOut) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  uid_t uid = user->uid;
  auto sendAs = [&](std::optional<uid_t> as) {
    TestProcess::Options options;
    options.environment = {root_.environmentEntry()};
    options.uid = as;
    auto client = TestProcess::start(
        {test::helperProgram("tdm_port_helper"), "send", kPort, "ROOT", "please"}, options);
    return client->readLine().value_or("(nothing)");
  };

  auto server = startServer();
  EXPECT_EQ(sendAs(std::nullopt), "status=success data=granted");
  EXPECT_EQ(sendAs(uid), "status=no reply data=");
  EXPECT_NE(readServerLog().find("refused a request from uid " + std::to_string(uid)),
            std::string::npos);
  server.reset();

  // A port for its owner and root only: another user cannot even connect.
  auto ownerOnly = startServer({"--owner-only"});
  struct stat st;
  ASSERT_EQ(stat(MessagePortClient(kPort).socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sendAs(std::nullopt), "status=success data=granted");
  EXPECT_EQ(sendAs(uid), "status=failed data=");
}

// A connection to the port, opened by the calling thread (and so with its credentials).
int connectToPort() {
  int error = 0;
  return unixsocket::connectNoFollow(MessagePortClient(kPort).socketPath(),
                                     unixsocket::deadlineAfter(5), &error);
}

TEST_F(MessagePortTest, OneUserCannotHoldTheServer) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  auto server = startServer({"--request-timeout", "1"});

  // The user opens every connection the port serves and sends each a request that never ends.
  std::vector<int> held;
  test::runAsUser(*user, [&] {
    for (int i = 0; i < 64; i++) {
      int fd = connectToPort();
      if (fd < 0) break;
      ::send(fd,
             "ECHO\0\0\0\x10"
             "abc",
             11, MSG_NOSIGNAL);
      held.push_back(fd);
    }
  });
  // Root still gets through, at once and again after the user's requests ran out of time.
  EXPECT_EQ(MessagePortClient(kPort).send(fourChars("ECHO"), "root").data, "root");
  std::string log = readServerLog();
  EXPECT_NE(log.find("too many connections from one user from pid"), std::string::npos) << log;
  // Bytes trickling in do not keep a request alive past its time.
  std::vector<int> open = held;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
    std::vector<struct pollfd> waits;
    for (int fd : open) {
      ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      waits.push_back({fd, POLLIN | POLLRDHUP, 0});
    }
    poll(waits.data(), waits.size(), 200);
    std::vector<int> still;
    for (const auto& w : waits) {
      // Hung up, reset, or at the end of the stream: the server closed it.
      bool closed = (w.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
      if (!closed && w.revents != 0) {
        char c;
        ssize_t n = recv(w.fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        closed = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (!closed) still.push_back(w.fd);
    }
    open.swap(still);
  }
  EXPECT_TRUE(open.empty()) << open.size() << " connections the server should have closed";
  for (int fd : held)
    close(fd);
}

TEST_F(MessagePortTest, RepliesLeftUnreadStopTheReading) {
  auto server = startServer();
  int fd = connectToPort();
  ASSERT_GE(fd, 0);
  // Requests sent as fast as the server takes them, their replies never read: the server
  // must stop taking them long before 64 MiB of replies pile up in it.
  std::string payload(64 << 10, 'r');
  std::string frame = messageport::encodeRequest(fourChars("ECHO"), payload);
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sent < (64u << 20) && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < frame.size()) break;  // the socket is full
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, 500) == 0) break;  // the server stopped reading
    } else {
      break;
    }
  }
  EXPECT_LT(sent, 16u << 20);
  close(fd);
  // The server still serves everyone else.
  EXPECT_EQ(MessagePortClient(kPort).send(fourChars("ECHO"), "after").data, "after");
}

TEST_F(MessagePortTest, ClientCanInsistOnATrustedServer) {
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root to make a test user";
  uid_t uid = user->uid;
  std::string error;
  close(openSocketFolder(paths::runFolder(), &error));  // as root, before the user's server
  auto server = startServer({}, uid);  // a server run by another user under the same name
  MessagePortClient::Options trustRootOnly;
  trustRootOnly.trustedServerUids = {0};
  EXPECT_EQ(MessagePortClient(kPort, trustRootOnly).send(fourChars("ECHO"), "x").status,
            Status::Failed);
  EXPECT_EQ(MessagePortClient(kPort).send(fourChars("ECHO"), "x").data, "x");
}

}  // namespace
}  // namespace tdm
