// The client side of a named local message port: sends one request and waits for its reply.
// Blocking; safe to use from several threads at once (each send uses its own connection).
#ifndef TIDEMARK_SUPPORT_MESSAGEPORTCLIENT_H_
#define TIDEMARK_SUPPORT_MESSAGEPORTCLIENT_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/MessagePortFrame.h"

namespace tdm {

class MessagePortClient {
 public:
  enum class Status {
    Success,   // the server replied with data (possibly empty)
    NoReply,   // the server handled the request and had nothing to reply
    NoPort,    // nobody serves the name
    TimedOut,  // sending took longer than the send timeout, or no reply within the reply timeout
    Failed,    // anything else: access refused, untrusted server, connection dropped, bad reply
  };
  struct Result {
    Status status = Status::Failed;
    std::string data;
    bool ok() const { return status == Status::Success; }
  };
  struct Options {
    // Folder holding the port's socket; empty means the system's run folder.
    std::string folder;
    uint32_t maxReplySize = messageport::kDefaultMaxPayloadSize;
    // When not empty, only a server running as one of these users is talked to.
    std::vector<uid_t> trustedServerUids;
  };

  explicit MessagePortClient(std::string name);
  MessagePortClient(std::string name, Options options);

  Result send(uint32_t identifier, std::string_view data, double sendTimeout = 10,
              double replyTimeout = 10) const;

  const std::string& name() const { return name_; }
  std::string socketPath() const;

  static const char* describe(Status status);

 private:
  std::string name_;
  Options options_;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_MESSAGEPORTCLIENT_H_
