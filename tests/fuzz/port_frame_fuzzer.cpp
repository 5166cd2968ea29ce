// Message-port server: whatever byte stream a client sends, the server answers each well-formed
// request with one well-formed reply and drops the connection at the first malformed one; it
// never crashes. The handler decodes payloads as the daemon's and engine's handlers do.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/KeyedMessagePayload.h"
#include "support/MessagePortFrame.h"
#include "support/NVMessagePortDataDecapsulate.h"
#include "support/UnixSocket.h"

namespace {

constexpr uint32_t kMaxPayload = 1 << 16;

std::optional<std::string> handle(uint32_t identifier, std::string_view data,
                                  const tdm::PeerCredentials&) {
  NVMessagePortHeader header;
  (void)NVMessagePortDataDecapsulate(data, &header);
  auto value = tdm::decodeKeyedPayload(data);
  // Odd identifiers are requests without a reply value, as many notifications are.
  if (!value || (identifier & 1) != 0) return std::nullopt;
  return tdm::encodeKeyedPayload(*value);
}

char gFolder[] = "/tmp/tdm-port-fuzz-XXXXXX";

// The server lives until the process ends (its loop goes before static objects would); only
// its files are removed then.
void removeFolder() {
  for (const std::string& file :
       {tdm::messageport::socketFileName("fuzz"), tdm::messageport::lockFileName("fuzz")}) {
    unlink((std::string(gFolder) + "/" + file).c_str());
  }
  rmdir(gFolder);
}

tdm::MessagePortServer& server() {
  static tdm::MessagePortServer* instance = [] {
    if (mkdtemp(gFolder) == nullptr) abort();
    atexit(removeFolder);
    tdm::MessagePortServer::Options options;
    options.folder = gFolder;
    options.maxPayloadSize = kMaxPayload;
    std::string error;
    auto made =
        tdm::MessagePortServer::create("fuzz", handle, options, tdm::RunLoop::current(), &error);
    if (!made) abort();
    return made.release();
  }();
  return *instance;
}

// Every reply starts with a known flag. A connection dropped at a malformed request may end in
// the middle of a reply that was still being sent.
void checkReplies(std::string_view replies) {
  while (replies.size() >= tdm::messageport::kReplyHeaderSize) {
    auto header = tdm::messageport::decodeReplyHeader(replies.data());
    if (header.flag > 1 || (header.flag == 0 && header.length != 0)) abort();
    size_t total = tdm::messageport::kReplyHeaderSize + header.length;
    if (replies.size() < total) break;
    replies.remove_prefix(total);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tdm::MessagePortServer& port = server();
  tdm::RunLoop& loop = tdm::RunLoop::current();
  int error = 0;
  int fd = tdm::unixsocket::connectNoFollow(port.socketPath(), tdm::unixsocket::deadlineAfter(5),
                                            &error);
  if (fd < 0) abort();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string replies;
  bool sentAll = false;
  for (;;) {
    if (!input.empty()) {
      ssize_t n = send(fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // A server that dropped the connection takes nothing more.
      if (n < 0 && errno != EAGAIN && errno != EINTR) input = {};
    }
    if (input.empty() && !sentAll) {
      shutdown(fd, SHUT_WR);
      sentAll = true;
    }
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      replies.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    loop.runOnce(0.05);
  }
  close(fd);
  checkReplies(replies);
  return 0;
}
