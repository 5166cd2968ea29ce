// An outgoing TCP connection whose every step has a deadline, so that a silent or slow peer
// can hold its caller only as long as the caller allows.
//
// The host name is resolved with getaddrinfo (IPv6 and IPv4 addresses alike) on a thread of
// its own, so that a resolver that does not answer is bounded by the same deadline; the
// addresses are tried in the order the resolver gives until one accepts. The socket is
// non-blocking; reads and writes wait with poll until their deadline.
//
// One object is used by one thread at a time.
#ifndef TIDEMARK_PLATFORM_TCPCONNECTION_H_
#define TIDEMARK_PLATFORM_TCPCONNECTION_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tdm {

class TcpConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  enum class ConnectFailure {
    None,
    Resolve,  // the name has no address (or the resolver did not answer in time)
    Connect,  // no address accepted a connection in time
  };
  enum class IoStatus { Ok, TimedOut, Closed, Failed };

  // Connects to host:port. Null with the kind of failure and a reason when no connection
  // could be made before the deadline.
  static std::unique_ptr<TcpConnection> connect(const std::string& host, uint16_t port,
                                                Deadline deadline, ConnectFailure* failure,
                                                std::string* error);

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // The numeric address connected to ("127.0.0.1", "::1").
  const std::string& peerAddress() const { return peerAddress_; }

  // Writes every byte, or fails. Never raises SIGPIPE.
  IoStatus writeAll(std::string_view bytes, Deadline deadline);
  // Reads what is there (at least one byte) into buffer; *count is how many.
  IoStatus readSome(char* buffer, size_t size, size_t* count, Deadline deadline);
  // One attempt that does not wait, for a layer (TLS) that does its own waiting: the number of
  // bytes sent or received, 0 at the end of the stream (receiving), or -1 with errno set
  // (EAGAIN when the call would have to wait). Never raises SIGPIPE.
  long trySend(const char* bytes, size_t size);
  long tryReceive(char* buffer, size_t size);
  // Waits until the socket can be read from (or written to); false when the deadline passed.
  bool waitReadable(Deadline deadline);
  bool waitWritable(Deadline deadline);
  // The errno of the last failed call.
  int lastError() const { return lastError_; }

 private:
  TcpConnection(int fd, std::string peerAddress) : fd_(fd), peerAddress_(std::move(peerAddress)) {}

  int fd_;
  std::string peerAddress_;
  int lastError_ = 0;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TCPCONNECTION_H_
