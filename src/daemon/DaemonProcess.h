// The daemon process: its managers, created in a fixed order, and its main run loop.
#ifndef TIDEMARK_DAEMON_DAEMONPROCESS_H_
#define TIDEMARK_DAEMON_DAEMONPROCESS_H_

#include <string>

namespace tdm {

class DaemonProcess {
 public:
  // How long the daemon may take to save and end once told to end; past it, it ends at once.
  static constexpr double kEndGrace = 30;

  // Creates the managers (preferences, launcher, logs; the message port comes with the first
  // of them) and points the process's daemon client at the daemon's own preferences. False
  // with a reason when the daemon's port cannot be had (another daemon serves this root).
  static bool createManagers(std::string* error);

  // The program: `TidemarkDaemon [--foreground]`. Runs until SIGTERM, SIGINT or SIGHUP, which
  // save the preferences and end it with status 0; status 1 when it cannot start. With
  // --foreground every log line is also written to standard error.
  static int main(int argc, char** argv);
};

}  // namespace tdm

#endif  // TIDEMARK_DAEMON_DAEMONPROCESS_H_
