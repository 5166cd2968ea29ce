// A message-port peer for tests, in its own process.
//   tdm_port_helper serve NAME [--owner-only] [--request-timeout SECONDS]
//     serves NAME until killed; prints "ready" once bound, "refused <reason>" (exit 2) if not.
//     'ECHO' replies with the request, 'NONE' replies nothing, 'WHO?' replies "<uid> <pid>" of
//     the sender, 'ROOT' replies "granted" to root and refuses (no reply, a log line) anyone else.
//   tdm_port_helper send NAME IDENT PAYLOAD [SEND_TIMEOUT REPLY_TIMEOUT]
//     prints "status=<status> data=<reply>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/Log.h"
#include "support/MessagePortClient.h"

namespace {

uint32_t fourChars(const char* s) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++)
    v = (v << 8) | static_cast<unsigned char>(s[i] != 0 ? s[i] : ' ');
  return v;
}

int serve(const std::string& name, bool ownerOnly, double requestTimeout) {
  tdm::MessagePortServer::Options options;
  if (ownerOnly) options.access = tdm::MessagePortServer::Access::OwnerAndRoot;
  if (requestTimeout > 0) options.requestTimeout = requestTimeout;
  auto handler = [](uint32_t id, std::string_view data,
                    const tdm::PeerCredentials& peer) -> std::optional<std::string> {
    if (id == fourChars("ECHO")) return std::string(data);
    if (id == fourChars("WHO?")) return std::to_string(peer.uid) + " " + std::to_string(peer.pid);
    if (id == fourChars("ROOT")) {
      if (peer.uid == 0) return std::string("granted");
      tdm::log::log("refused a request from uid {}", static_cast<long>(peer.uid));
      return std::nullopt;
    }
    return std::nullopt;
  };
  std::string error;
  auto server =
      tdm::MessagePortServer::create(name, handler, options, tdm::RunLoop::current(), &error);
  if (!server) {
    printf("refused %s\n", error.c_str());
    return 2;
  }
  printf("ready %s\n", server->socketPath().c_str());
  fflush(stdout);
  tdm::RunLoop::current().run();
  return 0;
}

int send(int argc, char** argv) {
  if (argc < 5) return 64;
  double sendTimeout = argc > 6 ? atof(argv[5]) : 10;
  double replyTimeout = argc > 6 ? atof(argv[6]) : 10;
  tdm::MessagePortClient client(argv[2]);
  auto result = client.send(fourChars(argv[3]), argv[4], sendTimeout, replyTimeout);
  printf("status=%s data=%s\n", tdm::MessagePortClient::describe(result.status),
         result.data.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tdm::log::setIdentity("tdm_port_helper");
  tdm::log::setMirrorToStandardError(true);
  if (argc >= 3 && strcmp(argv[1], "serve") == 0) {
    bool ownerOnly = false;
    double requestTimeout = 0;
    for (int i = 3; i < argc; i++) {
      if (strcmp(argv[i], "--owner-only") == 0) ownerOnly = true;
      if (strcmp(argv[i], "--request-timeout") == 0 && i + 1 < argc)
        requestTimeout = atof(argv[++i]);
    }
    return serve(argv[2], ownerOnly, requestTimeout);
  }
  if (argc >= 2 && strcmp(argv[1], "send") == 0) return send(argc, argv);
  fprintf(stderr, "usage: tdm_port_helper serve NAME [--owner-only] | send NAME IDENT DATA\n");
  return 64;
}
