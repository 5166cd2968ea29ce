// What the progress window shows of a run: the buttons the engine allows, the counts and sizes,
// the bar, the current action, the time remaining and the status line made from them.
#ifndef TIDEMARK_AGENT_AGENTPROGRESS_H_
#define TIDEMARK_AGENT_AGENTPROGRESS_H_

#include <cstdint>
#include <optional>
#include <string>

struct AgentProgress {
  bool playAllowed = false;
  bool pauseAllowed = false;
  bool stopAllowed = false;
  bool skipAllowed = false;
  uint64_t numberOfFileToCopy = 0;
  uint64_t numberOfFileCopied = 0;
  uint64_t sizeToCopy = 0;
  uint64_t sizeCopied = 0;
  uint64_t numberOfFileScanned = 0;
  double percentageCompleted = 0;  // 0 to 100
  bool progressShouldBeIndeterminate = false;
  std::string displayedMessage;
  // Empty until the time remaining can be told.
  std::string timeRemainingString;

  // The line under the bar: the items about to be copied while nothing has moved yet, the
  // engine's own message while the end is unknown, else the sizes and the time remaining.
  std::string alaFinderStatusString() const;

  // "About 1:05 remaining", from seconds; empty when unknown.
  static std::string timeRemainingText(std::optional<double> seconds);

  bool operator==(const AgentProgress&) const = default;
};

#endif  // TIDEMARK_AGENT_AGENTPROGRESS_H_
