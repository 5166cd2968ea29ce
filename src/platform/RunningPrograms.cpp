/*
 * Scans the numeric entries of /proc and reads each process's status file, looking for one with a
 * matching kernel name that is not a zombie. The scan stops at the first match. Any failure to
 * open or read counts as not running.
 */
#include "platform/RunningPrograms.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <memory>

namespace tdm {

namespace {

// The "Name:" and "State:" lines of /proc/PID/status.
bool processNamed(int procFd, const char* pid, const std::string& name) {
  std::string path = std::string(pid) + "/status";
  int fd = openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return false;
  std::string text(buffer, static_cast<size_t>(n));
  // The kernel keeps only 15 bytes of a name, so a longer name is cut to match. The trailing
  // newline keeps a shorter name from matching on the prefix of a longer one.
  std::string wanted = "Name:\t" + name.substr(0, 15) + "\n";
  if (text.rfind(wanted, 0) != 0) return false;
  return text.find("\nState:\tZ") == std::string::npos;
}

}  // namespace

bool RunningPrograms::isRunning(const std::string& name) {
  int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(dup(procFd)), closedir);
  bool found = false;
  if (dir) {
    while (struct dirent* entry = readdir(dir.get())) {
      if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      if (processNamed(procFd, entry->d_name, name)) {
        found = true;
        break;
      }
    }
  }
  close(procFd);
  return found;
}

}  // namespace tdm
