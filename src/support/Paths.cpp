/*
 * Builds every filesystem path of the installation by prefixing a fixed absolute path with the
 * root taken from TIDEMARK_ROOT. root() is read again on each call, so a change to the environment
 * shows at once. Installed programs and shared data are found from the environment first, then
 * relative to the running executable's folder (read from /proc/self/exe), and last under the
 * compile-time install prefix.
 */
#include "support/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef TIDEMARK_INSTALL_PREFIX
#define TIDEMARK_INSTALL_PREFIX "/usr/local"
#endif

namespace tdm::paths {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Joins with exactly one slash between the parts. For example, join("/srv/", "/var/lib") trims the
// leading slash of b and yields "/srv/var/lib".
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (out.empty() || out.back() != '/') out.push_back('/');
  while (!b.empty() && b.front() == '/')
    b.remove_prefix(1);
  out.append(b);
  return out;
}

// For example, "/usr/bin/tool" gives "/usr/bin", "/tool" gives "/", and a bare "tool" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Probes, in order, the program's own folder, then ../<libexec>, ../bin and ../sbin, then the
// install prefix. It returns the first candidate that is executable.
std::string findProgram(const char* envName, const char* name, const char* libexecSubpath) {
  if (const char* env = getenv(envName); env != nullptr && *env != '\0') return env;
  std::string here = programFolder();
  std::vector<std::string> candidates = {
      join(here, name),
      join(parentOf(here), std::string(libexecSubpath) + "/" + name),
      join(parentOf(here), std::string("bin/") + name),
      join(parentOf(here), std::string("sbin/") + name),
      join(TIDEMARK_INSTALL_PREFIX, std::string(libexecSubpath) + "/" + name),
  };
  for (const auto& c : candidates) {
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  // When nothing is executable, the install-prefix path is returned anyway, so callers always get
  // a path and fail only when they run it.
  return candidates.back();
}

}  // namespace

std::string root() {
  const char* env = getenv("TIDEMARK_ROOT");
  std::string r = (env != nullptr && *env != '\0') ? env : "/";
  // Trailing slashes are trimmed but "/" is kept. For example, "/tmp/r//" becomes "/tmp/r" and
  // "///" becomes "/".
  while (r.size() > 1 && r.back() == '/')
    r.pop_back();
  return r;
}

std::string rooted(std::string_view absolutePath) {
  std::string r = root();
  // With the default root the path passes through unchanged; otherwise join puts exactly one slash
  // between the two, so rooted("/var") under "/srv" is "/srv/var".
  if (r == "/") return std::string(absolutePath);
  return join(r, absolutePath);
}

std::string preferencesFolder() {
  return rooted("/var/lib/tidemark");
}
std::string preferencesFile() {
  return rooted("/var/lib/tidemark/preferences.plist");
}
std::string securityFile() {
  return rooted("/var/lib/tidemark/security.plist");
}
std::string logsFolder() {
  return rooted("/var/lib/tidemark/logs");
}

std::string logsFolderForScript(std::string_view scriptName) {
  // A script name is free text: keep it to one path component.
  std::string safe(scriptName);
  for (char& c : safe) {
    // Slashes and NUL bytes become underscores, so "a/b" becomes "a_b".
    if (c == '/' || c == '\0') c = '_';
  }
  // Prefixing keeps the result a real child name: "" becomes "_" and ".." becomes "_..".
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return join(logsFolder(), safe);
}

std::string runFolder() {
  return rooted("/run/tidemark");
}
std::string notifyFolder() {
  return rooted("/run/tidemark/notify");
}
std::string volumeMountsFolder() {
  return rooted("/run/tidemark/volumes");
}
std::string agentTriggerFolder() {
  return rooted("/run/tidemark/agent");
}
std::string agentTriggerFile(uid_t uid) {
  // The folder is already rooted, so the uid is only appended here.
  return agentTriggerFolder() + "/" + std::to_string(uid);
}
std::string engineTempFolder() {
  // One per user: the folder is shared like /tmp, where one user cannot clear or use another's.
  return rooted("/tmp/TDMTemp-" + std::to_string(geteuid()));
}
std::string engineOutputFile() {
  return rooted("/tmp/TidemarkEngine.out");
}
std::string engineErrorFile() {
  return rooted("/tmp/TidemarkEngine.err");
}

std::vector<std::string> removableMediaRoots() {
  return {rooted("/media"), rooted("/run/media"), rooted("/mnt")};
}

std::string homeFolder(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  // An unknown user or a lookup error, including an entry larger than the buffer, gives an empty
  // string, and both callers below pass that on as empty.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr) return {};
  return rooted(pw.pw_dir);
}

std::string defaultScriptsFolder(uid_t uid) {
  std::string home = homeFolder(uid);
  return home.empty() ? home : join(home, ".config/tidemark/scripts");
}

std::string userScheduleCalendar(uid_t uid) {
  std::string home = homeFolder(uid);
  return home.empty() ? home : join(home, ".local/share/tidemark/schedules.ics");
}

std::string programFolder() {
  std::vector<char> buf(4096);
  // readlink does not NUL-terminate, so the length n builds the string. Failure falls back to the
  // current folder.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  return parentOf(std::string(buf.data(), static_cast<size_t>(n)));
}

std::string shareFolder() {
  if (const char* env = getenv("TIDEMARK_SHARE_DIR"); env != nullptr && *env != '\0') return env;
  std::string here = programFolder();
  // This covers installs laid out as <prefix>/bin with <prefix>/share, and programs one folder
  // deeper.
  for (const std::string& candidate :
       {join(parentOf(here), "share/tidemark"), join(parentOf(parentOf(here)), "share/tidemark")}) {
    if (exists(candidate)) return candidate;
  }
  // Unlike the candidates above, this fallback is returned without checking that it exists.
  return join(TIDEMARK_INSTALL_PREFIX, "share/tidemark");
}

std::string engineProgram() {
  return findProgram("TIDEMARK_ENGINE", "TidemarkEngine", "libexec/tidemark");
}

std::string daemonProgram() {
  return findProgram("TIDEMARK_DAEMON", "TidemarkDaemon", "sbin");
}

std::string coredumpTool() {
  return "/usr/bin/coredumpctl";
}
std::string polkitCheckTool() {
  return "/usr/bin/pkcheck";
}

}  // namespace tdm::paths
