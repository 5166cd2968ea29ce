/*
 * Sends one request to a named local port and reads its one reply, turning each outcome into a
 * Status. send() gets the socket path from socketPath(), then connects, optionally checks the
 * server's user, writes the encoded request, and reads the reply header and its data. Each failing
 * step returns at once with the Result built so far, whose status starts as Failed. SocketCloser
 * closes the connection on every such return.
 */
#include "support/MessagePortClient.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/Log.h"
#include "support/Paths.h"
#include "support/UnixSocket.h"

namespace tdm {

namespace {

using unixsocket::IoStatus;

// Connection drops and every other I/O failure collapse into Failed; only a timeout keeps its own
// status.
MessagePortClient::Status fromIo(IoStatus io) {
  switch (io) {
    case IoStatus::Ok:
      return MessagePortClient::Status::Success;
    case IoStatus::TimedOut:
      return MessagePortClient::Status::TimedOut;
    default:
      return MessagePortClient::Status::Failed;
  }
}

// Closes the socket on every path out of send().
struct SocketCloser {
  // A negative fd means the connect failed, so there is nothing to close.
  int fd;
  ~SocketCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

MessagePortClient::MessagePortClient(std::string name) : name_(std::move(name)) {}

MessagePortClient::MessagePortClient(std::string name, Options options)
    : name_(std::move(name)), options_(std::move(options)) {}

// Empty when the name cannot be a port (empty, or too long once escaped); send() reports that as
// NoPort.
std::string MessagePortClient::socketPath() const {
  std::string file = messageport::socketFileName(name_);
  if (file.empty()) return {};
  std::string folder = options_.folder.empty() ? paths::runFolder() : options_.folder;
  return folder + "/" + file;
}

const char* MessagePortClient::describe(Status status) {
  switch (status) {
    case Status::Success:
      return "success";
    case Status::NoReply:
      return "no reply";
    case Status::NoPort:
      return "no port";
    case Status::TimedOut:
      return "timed out";
    case Status::Failed:
      break;
  }
  return "failed";
}

// The checks run in a fixed order: payload size, connect, server trust, write, reply header, reply
// data. Each check returns before the next one can allocate memory or send bytes.
MessagePortClient::Result MessagePortClient::send(uint32_t identifier, std::string_view data,
                                                  double sendTimeout, double replyTimeout) const {
  Result result;
  std::string path = socketPath();
  if (path.empty()) {
    result.status = Status::NoPort;
    return result;
  }
  // An oversized request is refused before any connection is made; the status stays Failed.
  if (data.size() > messageport::kDefaultMaxPayloadSize) {
    log::log("Message port {}: request of {} bytes is larger than a port accepts", name_,
             data.size());
    return result;
  }

  // Connect and write share this one deadline, so sendTimeout bounds both together.
  auto sendDeadline = unixsocket::deadlineAfter(sendTimeout);
  int error = 0;
  SocketCloser sock{unixsocket::connectNoFollow(path, sendDeadline, &error)};
  if (sock.fd < 0) {
    // These errors mean no server is listening at the path; any other error, such as a refused
    // permission, stays Failed.
    if (error == ENOENT || error == ENOTDIR || error == ECONNREFUSED || error == ENOTSOCK) {
      result.status = Status::NoPort;
    } else if (error == ETIMEDOUT) {
      result.status = Status::TimedOut;
    }
    return result;
  }

  // The server's user is checked before anything is written, so a server that is not trusted never
  // receives the request.
  if (!options_.trustedServerUids.empty()) {
    PeerCredentials server;
    const auto& trusted = options_.trustedServerUids;
    if (!unixsocket::peerCredentials(sock.fd, &server) ||
        std::find(trusted.begin(), trusted.end(), server.uid) == trusted.end()) {
      log::log("Message port {} is served by user {}, who is not trusted; request not sent", name_,
               static_cast<long>(server.uid));
      return result;
    }
  }

  IoStatus io =
      unixsocket::writeAll(sock.fd, messageport::encodeRequest(identifier, data), sendDeadline);
  if (io != IoStatus::Ok) {
    result.status = fromIo(io);
    return result;
  }

  // The reply clock starts only once the request is fully written, and it covers both the header
  // and the data.
  auto replyDeadline = unixsocket::deadlineAfter(replyTimeout);
  char header[messageport::kReplyHeaderSize];
  io = unixsocket::readExact(sock.fd, header, sizeof header, replyDeadline);
  if (io != IoStatus::Ok) {
    result.status = fromIo(io);
    return result;
  }
  messageport::ReplyHeader reply = messageport::decodeReplyHeader(header);
  // A reply that has no data must declare length 0. A length over maxReplySize is refused here,
  // before resize() allocates memory for it.
  if (reply.flag > 1 || (reply.flag == 0 && reply.length != 0) ||
      reply.length > options_.maxReplySize) {
    log::log("Message port {}: malformed reply (flag {}, length {})", name_, reply.flag,
             reply.length);
    return result;
  }
  if (reply.flag == 0) {
    result.status = Status::NoReply;
    return result;
  }
  result.data.resize(reply.length);
  io = unixsocket::readExact(sock.fd, result.data.data(), reply.length, replyDeadline);
  if (io != IoStatus::Ok) {
    // Cleared so that a Result whose status is not Success never carries partial data.
    result.data.clear();
    result.status = fromIo(io);
    return result;
  }
  result.status = Status::Success;
  return result;
}

}  // namespace tdm
