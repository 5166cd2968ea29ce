/*
 * Turns the engine's progress dictionary into plain counts and a message. It also estimates the
 * rate and the time remaining from a sliding window of samples. Callers call fromDictionary on
 * each dictionary they receive, pass the result to RunProgressEstimator::add with a timestamp, and
 * then read rate() and remaining(). formatBytes and formatDuration render those numbers for
 * display.
 */
#include "support/RunProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/Utf.h"

namespace tdm {

namespace {

// Seconds of samples kept by the estimator.
constexpr double kSampleWindow = 10;
// Rates measured over less than this are too noisy to show.
constexpr double kMinimumSpan = 1;

const char* kCountKeys[] = {"createdLeft", "createdRight", "deletedLeft", "deletedRight",
                            "updatedLeft", "updatedRight", "linkedLeft",  "linkedRight"};

// Adds the eight left/right counts of each named group. A negative or missing count adds 0.
int64_t sumOfCounts(const Value& statistics, std::initializer_list<const char*> groups) {
  int64_t sum = 0;
  for (const char* group : groups) {
    const Value& counts = statistics[group];
    for (const char* key : kCountKeys)
      sum += std::max<int64_t>(0, counts[key].asInt());
  }
  return sum;
}

std::string lastComponent(const std::string& url) {
  std::string path = url;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

RunProgress RunProgress::fromDictionary(const Dictionary& progress) {
  RunProgress s;
  const Value& statistics = progress.get("statistics");
  // A missing state reads as 1, so a dictionary without one counts as running.
  s.state = static_cast<int>(progress.get("state").asInt(1));
  s.comparing = statistics["isIndeterminatePhase"].asBool();
  s.scanned =
      statistics["numberOfScannedFiles"].asInt() + statistics["numberOfScannedDirectories"].asInt();
  s.itemsTotal = sumOfCounts(statistics, {"actionsToDoOnFile", "actionsToDoOnDirectories"});
  s.itemsDone = sumOfCounts(statistics, {"actionsDoneOnFile", "actionsDoneOnDirectories",
                                         "errorDoneOnFile", "errorDoneOnDirectories"});
  s.bytesTotal = statistics["sizeToCopyLeft"].asInt() + statistics["sizeToCopyRight"].asInt();
  s.bytesDone = statistics["sizeCopiedLeft"].asInt() + statistics["sizeCopiedRight"].asInt() +
                statistics["sizeOfUnfinishedActionsCopied"].asInt();
  const Value& action = progress.get("currentAction");
  if (action.isDictionary()) s.bytesDone += action["trueSizeCopied"].asInt();
  // The upper bound is max(total, done), so this only raises a negative sum to 0. A count past the
  // total stays as it is.
  s.bytesDone = std::clamp<int64_t>(s.bytesDone, 0, std::max<int64_t>(s.bytesTotal, s.bytesDone));
  s.fraction = std::clamp(statistics["percentageDone"].asDouble(), 0.0, 1.0);
  // An engine message takes precedence. Otherwise the source name is shown, then the destination
  // name, then the last component of the left URL, or of the right URL when the left is missing.
  if (progress.get("displayedMessage").isString()) {
    s.displayedMessage = progress.get("displayedMessage").asString();
    s.message = *s.displayedMessage;
  } else if (action.isDictionary()) {
    // Shown escaped, a name cannot break a line or steer a terminal.
    if (action["sourceName"].isString()) {
      s.message = printableName(action["sourceName"].asString());
    } else if (action["destinationName"].isString()) {
      s.message = printableName(action["destinationName"].asString());
    } else {
      // Trailing slashes are dropped first, so ".../Docs/" shows as "Docs".
      s.message = lastComponent(action["leftURL"].asString(action["rightURL"].asString()));
    }
  }
  return s;
}

std::string formatBytes(int64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  // Negative sizes show as "0 B".
  if (bytes < 1024) return std::to_string(std::max<int64_t>(bytes, 0)) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  // The loop stops at PB, so larger sizes show as thousands of PB. For example, 1536 bytes gives
  // 1.5 and "1.50 KB".
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    unit++;
  }
  char buf[32];
  snprintf(buf, sizeof buf,
           value < 10    ? "%.2f %s"
           : value < 100 ? "%.1f %s"
                         : "%.0f %s",
           value, kUnits[unit]);
  return buf;
}

std::string formatDuration(double seconds) {
  long total = std::lround(std::max(seconds, 0.0));
  // For example, 3723 seconds gives h 1, m 2, s 3, which prints as "1:02:03". A negative input
  // shows as "0:00".
  long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buf[32];
  if (h > 0) {
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", h, m, s);
  } else {
    snprintf(buf, sizeof buf, "%ld:%02ld", m, s);
  }
  return buf;
}

void RunProgressEstimator::add(double now, const RunProgress& progress) {
  // A switch between the comparing and copying phases starts a fresh window, so the rate of one
  // phase never mixes with the other.
  if (lastComparing_ && *lastComparing_ != progress.comparing) samples_.clear();
  lastComparing_ = progress.comparing;
  samples_.push_back({now, progress.bytesDone, progress.fraction});
  // Old samples are dropped, but two are always kept so a rate stays available after a pause in
  // updates.
  while (samples_.size() > 2 && now - samples_.front().time > kSampleWindow)
    samples_.pop_front();
}

std::optional<double> RunProgressEstimator::rate() const {
  if (samples_.size() < 2) return std::nullopt;
  double span = samples_.back().time - samples_.front().time;
  if (span < kMinimumSpan) return std::nullopt;
  // A falling byte count over the window gives a rate of 0 rather than a negative one.
  return std::max(0.0, static_cast<double>(samples_.back().bytes - samples_.front().bytes) / span);
}

std::optional<double> RunProgressEstimator::remaining() const {
  if (samples_.size() < 2) return std::nullopt;
  double span = samples_.back().time - samples_.front().time;
  double progress = samples_.back().fraction - samples_.front().fraction;
  if (span < kMinimumSpan || progress <= 0) return std::nullopt;
  // For example, if the fraction went from 0.2 to 0.3 over 10 s, then (1 - 0.3) * 10 / 0.1 gives
  // 70 s remaining.
  return (1 - samples_.back().fraction) * span / progress;
}

}  // namespace tdm
