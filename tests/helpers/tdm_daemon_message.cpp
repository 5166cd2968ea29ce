// Sends one keyed message to the daemon, from a process of its own (and so as the user the
// test starts it as: the daemon asks the system's authority about this process).
//   tdm_daemon_message IDENT [ARGUMENT_XML_PLIST]
// prints "reply true", "reply false", "reply none" (no reply data), "reply other" or
// "failed"; exits 0 once the daemon answered.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/KWRDaemonCommunicationManager.h"
#include "support/PropertyList.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: tdm_daemon_message IDENT [ARGUMENT_XML_PLIST]\n");
    return 64;
  }
  tdm::Value argument;
  if (argc == 3) {
    std::string error;
    auto parsed = tdm::plist::parse(argv[2], &error);
    if (!parsed) {
      fprintf(stderr, "tdm_daemon_message: %s\n", error.c_str());
      return 64;
    }
    argument = *parsed;
  }
  tdm::MessagePortClient::Options options;
  options.trustedServerUids = {0};
  KWRDaemonCommunicationManager daemon(options);
  daemon.setTimeouts(10, 10);
  auto reply = daemon.sendMessage(static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)), argument);
  if (reply.status != tdm::MessagePortClient::Status::Success &&
      reply.status != tdm::MessagePortClient::Status::NoReply) {
    printf("failed\n");
    return 1;
  }
  const char* text = "other";
  if (!reply.value || reply.value->isNull()) {
    text = "none";
  } else if (reply.value->isBool()) {
    text = reply.value->asBool() ? "true" : "false";
  }
  printf("reply %s\n", text);
  return 0;
}
