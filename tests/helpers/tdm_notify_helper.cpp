// A distributed-notification peer for tests, in its own process.
//   tdm_notify_helper observe NAME...   prints "ready", then for every notification
//                                       "note <name> object=<object> info=<k=v,...> poster=<uid>"
//   tdm_notify_helper post NAME OBJECT [--all]   posts; prints "reached <count>"
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/Log.h"

namespace {

std::string describe(const tdm::Dictionary& info) {
  std::string out;
  for (const auto& [key, value] : info) {
    if (!out.empty()) out += ",";
    out += key + "=" + (value.isString() ? value.asString() : std::to_string(value.asInt()));
  }
  return out;
}

int observe(int argc, char** argv) {
  auto& center = tdm::DistributedNotificationCenter::defaultCenter();
  for (int i = 2; i < argc; i++) {
    center.addObserver(argv[i], [](const tdm::Notification& n) {
      printf("note %s object=%s info=%s poster=%ld\n", n.name.c_str(), n.object.c_str(),
             describe(n.userInfo).c_str(), static_cast<long>(n.posterUid));
      fflush(stdout);
    });
  }
  printf("ready %s\n", center.socketPath().c_str());
  fflush(stdout);
  tdm::RunLoop::main().run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tdm::log::setIdentity("tdm_notify_helper");
  tdm::log::setMirrorToStandardError(true);
  if (argc >= 3 && strcmp(argv[1], "observe") == 0) return observe(argc, argv);
  if (argc >= 4 && strcmp(argv[1], "post") == 0) {
    unsigned options = tdm::DistributedNotification::kDeliverImmediately;
    if (argc > 4 && strcmp(argv[4], "--all") == 0) {
      options |= tdm::DistributedNotification::kPostToAllUsers;
    }
    size_t reached = tdm::DistributedNotificationCenter::post(argv[2], argv[3], {}, options);
    printf("reached %zu\n", reached);
    return 0;
  }
  fprintf(stderr, "usage: tdm_notify_helper observe NAME... | post NAME OBJECT [--all]\n");
  return 64;
}
