// The record of the engine the daemon is running, kept in the run folder while it runs, so that
// a daemon started after one that was killed finds the engine (and its log) and takes the run
// over instead of taking the machine for idle.
//
// The file is the daemon's (mode 0600): one owned by anybody else, or not a plain file, is
// never believed. An engine is recognised by its pid together with when it started and the
// boot it started in, so that a later process reusing the pid is not taken for it.
#ifndef TIDEMARK_DAEMON_ENGINESTATEFILE_H_
#define TIDEMARK_DAEMON_ENGINESTATEFILE_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

class EngineStateFile {
 public:
  struct State {
    pid_t pid = -1;
    uint64_t startTime = 0;
    std::string bootId;
    std::string scriptPath;
    int reason = 0;
    bool preview = false;
    // The owner of the document that runs, and the user the engine runs as.
    uid_t owner = 0;
    uid_t engineUser = 0;
    // The Description file of the run's log, once the engine has started it.
    std::string logPath;
  };

  static std::string path();
  // The state for a process just started (its start time and boot filled in).
  static State forProcess(pid_t pid);
  static bool write(const State& state, std::string* error = nullptr);
  // The stored state when its engine still runs; nullopt otherwise (a stale file is removed).
  static std::optional<State> readRunning();
  static void remove();
};

#endif  // TIDEMARK_DAEMON_ENGINESTATEFILE_H_
