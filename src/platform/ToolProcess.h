// Runs an outside tool (a file-system or disk-image program, a user's program) to its end:
// from an argument vector, never through a shell; with a time limit; stoppable from another
// thread; its standard output and error kept (the last part of them) for the error a failure
// reports, and passed line by line to the caller for progress.
#ifndef TIDEMARK_PLATFORM_TOOLPROCESS_H_
#define TIDEMARK_PLATFORM_TOOLPROCESS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChildProcess.h"

namespace tdm {

struct ToolRequest {
  std::vector<std::string> argv;  // argv[0] is a path
  double timeLimitSeconds = 3600;
  // Descriptors the tool gets (see ChildProcess::Options); a tool is given "/dev/fd/N" to
  // write a file the caller opened safely.
  std::vector<ChildProcess::Options::Passed> descriptors;
  std::optional<UserCredentials> credentials;  // none: the caller's rights
  std::vector<std::string> environment;        // "NAME=value" added to the inherited one
  // Each line of output, split at "\n" and "\r" (progress bars rewrite their line), on the
  // calling thread.
  std::function<void(std::string_view line)> onLine;
  // Asked on the calling thread about five times a second and after each line: when it
  // answers true, the tool and everything it started are killed.
  std::function<bool()> shouldStop;
  size_t keptOutput = 64 * 1024;
};

struct ToolResult {
  int status = -1;  // exit status; -1 when it could not start, was killed or ended by a signal
  bool started = false;
  bool timedOut = false;
  bool stopped = false;
  std::string output;  // the end of standard output and error, interleaved as written
  bool succeeded() const { return status == 0; }
};

ToolResult runTool(const ToolRequest& request);

// The first existing program of that name in the system's program folders (/usr/sbin,
// /usr/bin, /sbin, /bin), or the name itself when none has it. Tools are never looked up
// along PATH, which the caller's environment could point anywhere.
std::string systemTool(std::string_view name);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TOOLPROCESS_H_
