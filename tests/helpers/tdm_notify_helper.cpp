// A distributed-notification peer for tests, in its own process.
//   tdm_notify_helper observe NAME...   prints "ready", then for every notification
//                                       "note <name> object=<object> info=<k=v,...> poster=<uid>"
//                                       (a property list in the user info shows as
//                                       "users:<uid>+..." , the users it holds records of)
//   tdm_notify_helper post NAME OBJECT [--all]   posts; prints "reached <count>"
// With TDM_NOFILE_LIMIT set, the helper may open only that many descriptors.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/Log.h"
#include "support/PropertyList.h"

namespace {

std::string describe(const tdm::Dictionary& info) {
  std::string out;
  for (const auto& [key, value] : info) {
    if (!out.empty()) out += ",";
    if (value.isData()) {
      // A property list (the daemon's preferences): which users' records it carries.
      auto document = tdm::plist::parse(value.asData());
      out += key + "=users:";
      if (document) {
        for (const auto& [uid, record] : (*document)["users"].asDictionary())
          out += uid + "+";
      }
      continue;
    }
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
  if (const char* limit = getenv("TDM_NOFILE_LIMIT")) {
    struct rlimit r;
    r.rlim_cur = r.rlim_max = strtoul(limit, nullptr, 10);
    setrlimit(RLIMIT_NOFILE, &r);
  }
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
