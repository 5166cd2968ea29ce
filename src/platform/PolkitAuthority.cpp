/*
 * Asks polkit's CheckAuthorization over sd-bus whether a process may perform an action. Before
 * asking, it reads the process's start time and its real and effective uid from /proc, and refuses
 * without a call when the process is gone or either uid differs from the one given. The bus
 * connection is opened on first use in connect, kept in bus_ across calls, and dropped by
 * disconnect when a call fails without a D-Bus error, so the next check connects again.
 */
#include "platform/PolkitAuthority.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tdm {

namespace {

constexpr const char* kService = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kInterface = "org.freedesktop.PolicyKit1.Authority";

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
bool processStartTime(pid_t pid, uint64_t* startTime) {
  // A process that is gone leaves the text empty: rfind then fails and false is returned.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces and parentheses: the fields after it follow
  // its last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; i++) {
    if (!(fields >> field)) return false;
  }
  char* end = nullptr;
  *startTime = strtoull(field.c_str(), &end, 10);
  // The whole token must be digits; an empty or partly numeric field fails.
  return end != field.c_str() && *end == '\0';
}

// The real and effective user of a process, from /proc/<pid>/status.
bool processUsers(pid_t pid, uid_t* real, uid_t* effective) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test; the line lists real, effective, saved and filesystem
    // uids, and only the first two are read.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long r = 0, e = 0;
    if (!(fields >> r >> e)) return false;
    *real = static_cast<uid_t>(r);
    *effective = static_cast<uid_t>(e);
    return true;
  }
  // No Uid line, or an unreadable file, fails.
  return false;
}

}  // namespace

PolkitAuthority::PolkitAuthority(std::string busAddress, double timeoutSeconds)
    : busAddress_(std::move(busAddress)), timeoutSeconds_(timeoutSeconds) {}

PolkitAuthority::~PolkitAuthority() {
  disconnect();
}

const char* PolkitAuthority::describe(Answer answer) {
  switch (answer) {
    case Answer::kAuthorized:
      return "authorized";
    case Answer::kChallenge:
      return "not authorized until authenticated";
    case Answer::kNotAuthorized:
      return "not authorized";
    case Answer::kUnavailable:
      return "no authority answered";
  }
  return "?";
}

bool PolkitAuthority::connect(std::string* detail) {
  // An open connection is reused.
  if (bus_ != nullptr) return true;
  sd_bus* bus = nullptr;
  int r;
  if (busAddress_.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    // A given address is started by hand and marked as a bus client, so the connection registers
    // with the bus before calls are made.
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, busAddress_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    if (detail != nullptr) *detail = std::string("system bus: ") + strerror(-r);
    // Frees a connection that was partly set up; with none it does nothing.
    sd_bus_flush_close_unref(bus);
    return false;
  }
  bus_ = bus;
  return true;
}

void PolkitAuthority::disconnect() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

PolkitAuthority::Answer PolkitAuthority::checkAuthorization(pid_t pid, uid_t uid,
                                                            const std::string& action,
                                                            std::string* detail) {
  uint64_t startTime = 0;
  uid_t real = 0, effective = 0;
  // A pid of 0 or below names no process and is refused like a gone one.
  if (pid <= 0 || !processStartTime(pid, &startTime) || !processUsers(pid, &real, &effective)) {
    if (detail != nullptr) *detail = "the asking process is gone";
    return Answer::kNotAuthorized;
  }
  if (real != uid || effective != uid) {
    if (detail != nullptr) *detail = "the asking process no longer runs as its user";
    return Answer::kNotAuthorized;
  }
  if (!connect(detail)) return Answer::kUnavailable;

  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface,
                                         "CheckAuthorization");
  if (r >= 0) {
    // The subject: kind "unix-process" with three entries, pid as uint32, start time as uint64 and
    // uid as int32.
    r = sd_bus_message_append(call, "(sa{sv})", "unix-process", 3, "pid", "u",
                              static_cast<uint32_t>(pid), "start-time", "t", startTime, "uid", "i",
                              static_cast<int32_t>(uid));
  }
  // No details, no interaction (flags 0), no cancellation id.
  if (r >= 0) r = sd_bus_message_append(call, "sa{ss}us", action.c_str(), 0, 0u, "");
  if (r >= 0) {
    // Seconds to microseconds: the 5.0 default becomes 5,000,000.
    r = sd_bus_call(bus_, call, static_cast<uint64_t>(timeoutSeconds_ * 1e6), &error, &reply);
  }
  // Every path that gets no readable reply answers kUnavailable, never kAuthorized.
  Answer answer = Answer::kUnavailable;
  if (r < 0) {
    if (detail != nullptr) {
      *detail = std::string("CheckAuthorization: ") +
                (sd_bus_error_is_set(&error) ? error.message : strerror(-r));
    }
    // A broken connection is made afresh next time.
    if (!sd_bus_error_is_set(&error)) disconnect();
  } else {
    int authorized = 0, challenge = 0;
    // The reply is one struct (authorized, challenge, details); only the two booleans are read.
    r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
    if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
    if (r < 0) {
      if (detail != nullptr) *detail = "CheckAuthorization: an answer that cannot be read";
    } else if (authorized) {
      // The detail is left as it was on success.
      answer = Answer::kAuthorized;
    } else {
      answer = challenge ? Answer::kChallenge : Answer::kNotAuthorized;
      if (detail != nullptr) *detail = describe(answer);
    }
  }
  // Runs on every path after the connection; each unref of a null message does nothing.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return answer;
}

}  // namespace tdm
