// A stand-in for TidemarkEngine that crashes, for the daemon's crash handling (the daemon starts
// it through TIDEMARK_ENGINE):
//   tdm_crashing_engine -l SCRIPT ...
// reports the start of the run to the daemon, takes the engine's port name (so that a socket is
// left behind), writes a line to standard error and aborts without leaving a core file.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/MessagePortServer.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i + 1 < argc; i++) {
    if (strcmp(argv[i], "-l") == 0) path = argv[i + 1];
  }
  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  if (auto script = KWRScript::scriptWithPath(path)) daemon.logsManagerSetScriptStarted(*script);
  auto port = tdm::MessagePortServer::create(
      "com.norvane.Tidemark.engine.\"Engine\"",
      [](uint32_t, std::string_view, const tdm::PeerCredentials&) { return std::nullopt; });
  fprintf(stderr, "engine going down on purpose\n");
  fflush(stderr);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  abort();
}
