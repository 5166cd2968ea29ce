// A stand-in for polkit's authority on a private bus, for tests of the daemon's rights.
//   tdm_fake_polkit BUS_ADDRESS ANSWER_FILE   prints "ready" once it owns
//   org.freedesktop.PolicyKit1.
// Serves Authority.CheckAuthorization for "unix-process" subjects. The answer comes from
// ANSWER_FILE, read at each question: one line "UID=yes|no|challenge" per user, "no" for users
// it does not name. A subject whose start time is not that of the process with its pid, or
// whose uid is not that process's, is answered "no", as the real authority would. Each
// question is printed: "check uid=U action=A flags=F answer=X".
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string answerFile;

std::string answerFor(uint32_t uid) {
  std::ifstream in(answerFile);
  std::string line, prefix = std::to_string(uid) + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "no";
}

uint64_t startTimeOf(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; i++)
    fields >> field;
  return strtoull(field.c_str(), nullptr, 10);
}

uint32_t uidOf(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0)
      return static_cast<uint32_t>(strtoul(line.c_str() + 4, nullptr, 10));
  }
  return UINT32_MAX;
}

int checkAuthorization(sd_bus_message* m, void*, sd_bus_error*) {
  const char* kind = nullptr;
  uint32_t pid = 0;
  uint64_t startTime = 0;
  int32_t uid = -1;
  int r = sd_bus_message_enter_container(m, 'r', "sa{sv}");
  if (r >= 0) r = sd_bus_message_read(m, "s", &kind);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r <= 0) break;
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0) break;
    if (strcmp(key, "pid") == 0) {
      r = sd_bus_message_read(m, "v", "u", &pid);
    } else if (strcmp(key, "start-time") == 0) {
      r = sd_bus_message_read(m, "v", "t", &startTime);
    } else if (strcmp(key, "uid") == 0) {
      r = sd_bus_message_read(m, "v", "i", &uid);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  const char* action = nullptr;
  uint32_t flags = 0;
  const char* cancellation = nullptr;
  if (r >= 0) r = sd_bus_message_read(m, "s", &action);
  if (r >= 0) r = sd_bus_message_skip(m, "a{ss}");
  if (r >= 0) r = sd_bus_message_read(m, "us", &flags, &cancellation);
  if (r < 0) return r;

  std::string answer = "no";
  if (strcmp(kind, "unix-process") == 0 && pid != 0 && startTime == startTimeOf(pid) && uid >= 0 &&
      static_cast<uint32_t>(uid) == uidOf(pid)) {
    answer = answerFor(static_cast<uint32_t>(uid));
  }
  printf("check uid=%d action=%s flags=%u answer=%s\n", uid, action, flags, answer.c_str());
  fflush(stdout);
  return sd_bus_reply_method_return(m, "(bba{ss})", answer == "yes", answer == "challenge", 0);
}

const sd_bus_vtable kAuthority[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", checkAuthorization,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

int fail(const char* what, int r) {
  fprintf(stderr, "tdm_fake_polkit: %s: %s\n", what, strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tdm_fake_polkit BUS_ADDRESS ANSWER_FILE\n");
    return 64;
  }
  answerFile = argv[2];
  sd_event* event = nullptr;
  sd_bus* bus = nullptr;
  int r = sd_event_default(&event);
  if (r < 0) return fail("sd_event_default", r);
  r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, argv[1]);
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) return fail("connect", r);
  r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                               "org.freedesktop.PolicyKit1.Authority", kAuthority, nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0);
  if (r >= 0) r = sd_bus_attach_event(bus, event, 0);
  if (r < 0) return fail("serve", r);
  printf("ready\n");
  fflush(stdout);
  return sd_event_loop(event) < 0 ? 1 : 0;
}
