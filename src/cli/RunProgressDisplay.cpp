#include "cli/RunProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/Utf.h"

namespace tdm {

namespace {

constexpr double kSampleWindow = 10;
// Rates measured over less than this are too noisy to show.
constexpr double kMinimumSpan = 1;

const char* kCountKeys[] = {"createdLeft", "createdRight", "deletedLeft", "deletedRight",
                            "updatedLeft", "updatedRight", "linkedLeft",  "linkedRight"};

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

std::string fit(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(0, width);
  // Cut on a character boundary (UTF-8 continuation bytes start with 10).
  size_t cut = width - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    cut--;
  return text.substr(0, cut) + "...";
}

}  // namespace

RunProgressDisplay::RunProgressDisplay(bool terminal, int width, double plainInterval)
    : terminal_(terminal), width_(std::max(width, 40)), plainInterval_(plainInterval) {}

RunProgressDisplay::Snapshot RunProgressDisplay::snapshotOf(const Dictionary& progress) {
  Snapshot s;
  const Value& statistics = progress.get("statistics");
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
  s.bytesDone = std::clamp<int64_t>(s.bytesDone, 0, std::max<int64_t>(s.bytesTotal, s.bytesDone));
  s.fraction = std::clamp(statistics["percentageDone"].asDouble(), 0.0, 1.0);
  if (progress.get("displayedMessage").isString()) {
    s.message = progress.get("displayedMessage").asString();
  } else if (action.isDictionary()) {
    // A name may hold anything but "/": shown escaped, it cannot break the line or steer the
    // terminal.
    if (action["sourceName"].isString()) {
      s.message = printableName(action["sourceName"].asString());
    } else if (action["destinationName"].isString()) {
      s.message = printableName(action["destinationName"].asString());
    } else {
      s.message = lastComponent(action["leftURL"].asString(action["rightURL"].asString()));
    }
  }
  return s;
}

std::string RunProgressDisplay::formatBytes(int64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(std::max<int64_t>(bytes, 0)) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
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

std::string RunProgressDisplay::formatDuration(double seconds) {
  long total = std::lround(std::max(seconds, 0.0));
  long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buf[32];
  if (h > 0) {
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", h, m, s);
  } else {
    snprintf(buf, sizeof buf, "%ld:%02ld", m, s);
  }
  return buf;
}

std::optional<double> RunProgressDisplay::rate() const {
  if (samples_.size() < 2) return std::nullopt;
  double span = samples_.back().time - samples_.front().time;
  if (span < kMinimumSpan) return std::nullopt;
  return std::max(0.0, static_cast<double>(samples_.back().bytes - samples_.front().bytes) / span);
}

std::optional<double> RunProgressDisplay::remaining() const {
  if (samples_.size() < 2) return std::nullopt;
  double span = samples_.back().time - samples_.front().time;
  double progress = samples_.back().fraction - samples_.front().fraction;
  if (span < kMinimumSpan || progress <= 0) return std::nullopt;
  return (1 - samples_.back().fraction) * span / progress;
}

std::string RunProgressDisplay::line(const Snapshot& s, std::optional<double> rate,
                                     std::optional<double> remaining) const {
  std::string text;
  if (s.state != 1) {
    static const char* kEnds[] = {"Stopped", "", "Failed", "Finished"};
    text = kEnds[std::clamp(s.state, 0, 3)];
    text += ": " + std::to_string(s.itemsDone) + "/" + std::to_string(s.itemsTotal) + " items, " +
            formatBytes(s.bytesDone) + "/" + formatBytes(s.bytesTotal);
    return text;
  }
  if (s.comparing) {
    text = "Comparing: " + std::to_string(s.scanned) + " scanned, " + std::to_string(s.itemsTotal) +
           " to do, " + formatBytes(s.bytesTotal) + " to copy";
  } else {
    int percent = static_cast<int>(std::floor(s.fraction * 100));
    char head[16];
    snprintf(head, sizeof head, "%3d%%", percent);
    text = head;
    if (terminal_) {
      constexpr int kBar = 20;
      int filled = std::clamp(static_cast<int>(s.fraction * kBar), 0, kBar);
      text = "[" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] " + text;
    }
    text += "  " + std::to_string(s.itemsDone) + "/" + std::to_string(s.itemsTotal) + " items  " +
            formatBytes(s.bytesDone) + "/" + formatBytes(s.bytesTotal);
    text += "  " + (rate ? formatBytes(static_cast<int64_t>(*rate)) + "/s" : std::string("-- B/s"));
    text += "  " + (remaining ? formatDuration(*remaining) + " left" : std::string("--:-- left"));
  }
  if (!s.message.empty()) {
    size_t room = static_cast<size_t>(width_) - 1;
    if (text.size() + 3 < room) text += "  " + fit(s.message, room - text.size() - 2);
  }
  return terminal_ ? fit(text, static_cast<size_t>(width_) - 1) : text;
}

std::string RunProgressDisplay::update(const Dictionary& progress, double now) {
  Snapshot s = snapshotOf(progress);
  // The comparison and the copy are measured apart: the rate of one says nothing of the other.
  if (lastComparing_ && *lastComparing_ != s.comparing) samples_.clear();
  samples_.push_back({now, s.bytesDone, s.fraction});
  while (samples_.size() > 2 && now - samples_.front().time > kSampleWindow)
    samples_.pop_front();

  std::string text = line(s, rate(), remaining());
  bool changed = !lastComparing_ || *lastComparing_ != s.comparing || lastState_ != s.state;
  lastComparing_ = s.comparing;
  lastState_ = s.state;
  if (terminal_) {
    size_t length = text.size();
    if (length < lastLength_) text += std::string(lastLength_ - length, ' ');
    lastLength_ = length;
    return text;
  }
  if (!changed && lastPlainLine_ && now - *lastPlainLine_ < plainInterval_) return {};
  lastPlainLine_ = now;
  return text + "\n";
}

}  // namespace tdm
