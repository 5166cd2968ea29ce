/*
 * Writes messages to the system log under a per-program identity, optionally echoing them to
 * standard error. One mutex orders identity changes and each open-write-close, so every message
 * keeps the identity it was written with.
 */
#include "support/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tdm::log {

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

std::string& identityStorage() {
  static std::string id = "Tidemark";
  return id;
}

std::atomic<bool> mirror{false};

}  // namespace

void setIdentity(std::string_view identity) {
  std::lock_guard<std::mutex> lock(logMutex());
  identityStorage() = identity;
}

const std::string& identity() {
  return identityStorage();
}

void setMirrorToStandardError(bool value) {
  mirror = value;
}

void logMessageAs(std::string_view id, std::string_view message) {
  std::lock_guard<std::mutex> lock(logMutex());
  std::string ident(id);
  // ident must stay alive until closelog, because openlog may keep the pointer rather than copy
  // the text.
  openlog(ident.c_str(), LOG_PID | LOG_CONS | LOG_NDELAY, LOG_USER);
  // %.*s prints exactly message.size() bytes, since the view need not end in NUL, and a % inside
  // the message is not read as a format.
  syslog(LOG_WARNING, "%.*s", static_cast<int>(message.size()), message.data());
  closelog();
  if (mirror) {
    fprintf(stderr, "%s[%d]: %.*s\n", ident.c_str(), static_cast<int>(getpid()),
            static_cast<int>(message.size()), message.data());
  }
}

void logMessage(std::string_view message) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(logMutex());
    // The identity is copied under the lock, and the lock is dropped before logMessageAs, which
    // takes the same mutex.
    id = identityStorage();
  }
  logMessageAs(id, message);
}

}  // namespace tdm::log
