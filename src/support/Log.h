// The system log, as engine, daemon and agent write to it: identity = program name, process id
// in every line, console fallback, no delay, user facility, warning priority; the log is
// opened and closed around each message so that identities never leak between threads.
#ifndef TIDEMARK_SUPPORT_LOG_H_
#define TIDEMARK_SUPPORT_LOG_H_

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tdm::log {

// The identity used by logMessage(); set once by each program's main ("TidemarkEngine", ...).
void setIdentity(std::string_view identity);
const std::string& identity();
// Also copy every message to standard error (the engine's and daemon's output files keep it).
void setMirrorToStandardError(bool mirror);

void logMessage(std::string_view message);
void logMessageAs(std::string_view identity, std::string_view message);

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  logMessage(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tdm::log

#endif  // TIDEMARK_SUPPORT_LOG_H_
