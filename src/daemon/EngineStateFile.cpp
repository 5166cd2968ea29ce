/*
 * Records the running engine (its pid, start time, boot id, script and log) as one binary property
 * list in the run folder. write replaces the file whole. readRunning inspects the file, parses it
 * with untrusted limits, and answers it only when that same process is still alive; it removes a
 * malformed or stale record. remove deletes only a file owned by the effective user.
 */
#include "daemon/EngineStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ProcessWatch.h"
#include "support/FileUtil.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

using tdm::Dictionary;
using tdm::Value;

std::string EngineStateFile::path() {
  return tdm::paths::runFolder() + "/TidemarkEngine.run";
}

EngineStateFile::State EngineStateFile::forProcess(pid_t pid) {
  State state;
  state.pid = pid;
  // A start time that cannot be read is stored as 0.
  state.startTime = tdm::ProcessWatch::startTime(pid).value_or(0);
  state.bootId = tdm::ProcessWatch::bootId();
  return state;
}

bool EngineStateFile::write(const State& state, std::string* error) {
  Dictionary form{{"pid", static_cast<int64_t>(state.pid)},
                  {"startTime", static_cast<int64_t>(state.startTime)},
                  {"bootId", state.bootId},
                  {"script", state.scriptPath},
                  {"reason", static_cast<int64_t>(state.reason)},
                  {"preview", state.preview},
                  {"owner", static_cast<int64_t>(state.owner)},
                  {"engineUser", static_cast<int64_t>(state.engineUser)},
                  {"log", state.logPath}};
  std::string bytes = tdm::plist::toBinary(Value(std::move(form)));
  // The folder is open to every user (sockets): the file is made afresh under a random name and
  // renamed into place, never written through something planted there.
  return !bytes.empty() && tdm::writeFileAtomically(path(), bytes, 0600, error);
}

std::optional<EngineStateFile::State> EngineStateFile::readRunning() {
  std::string file = path();
  // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps a FIFO found there from
  // blocking the open.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Only a regular file owned by the effective user and smaller than 1 << 20 = 1048576 bytes is
  // read.
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              st.st_size < (1 << 20);
  close(fd);
  if (!ours) return std::nullopt;
  auto form = tdm::plist::readFile(file, tdm::plist::kUntrustedLimits, nullptr);
  // A file that does not parse into a dictionary is removed.
  if (!form || !form->isDictionary()) {
    remove();
    return std::nullopt;
  }
  State state;
  // A missing pid reads as -1, which the check below rejects.
  state.pid = static_cast<pid_t>((*form)["pid"].asInt(-1));
  state.startTime = static_cast<uint64_t>((*form)["startTime"].asInt());
  state.bootId = (*form)["bootId"].asString();
  state.scriptPath = (*form)["script"].asString();
  state.reason = static_cast<int>((*form)["reason"].asInt());
  state.preview = (*form)["preview"].asBool();
  state.owner = static_cast<uid_t>((*form)["owner"].asInt());
  state.engineUser = static_cast<uid_t>((*form)["engineUser"].asInt());
  state.logPath = (*form)["log"].asString();
  auto started = tdm::ProcessWatch::startTime(state.pid);
  // The record counts only with a positive pid whose start time matches in the same boot. A reused
  // pid or a restart therefore does not pass for the engine; such a record is removed.
  if (state.pid <= 0 || !started || *started != state.startTime ||
      state.bootId != tdm::ProcessWatch::bootId()) {
    remove();
    return std::nullopt;
  }
  return state;
}

void EngineStateFile::remove() {
  std::string file = path();
  struct stat st;
  // lstat judges a link by itself rather than its target, and only a file owned by the effective
  // user is unlinked.
  if (lstat(file.c_str(), &st) == 0 && st.st_uid == geteuid()) unlink(file.c_str());
}
