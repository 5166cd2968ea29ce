/*
 * Turns progress dictionaries into one status line and decides when that line should be printed.
 * update converts the dictionary to a snapshot and feeds it to the estimator first, so rate and
 * remaining include the newest sample. It then builds the text with line. On a terminal every call
 * returns the text, padded over a longer previous line. Elsewhere a newline-ended line comes back
 * only on the first call, on a change of phase or state, or once plainInterval seconds have passed
 * since the last printed line. The last phase, state, length and print time are kept between
 * calls.
 */
#include "cli/RunProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tdm {

namespace {

// Cuts text longer than width to width bytes ending in an ellipsis, and a width of 3 or less gets
// a plain cut. Example: width 10 keeps bytes 0 to 6 plus "...", and backs up further when byte 7
// is inside a multibyte character.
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

// Widths under 40 are raised to 40, so width_ - 1 and the room arithmetic in line stay positive.
RunProgressDisplay::RunProgressDisplay(bool terminal, int width, double plainInterval)
    : terminal_(terminal), width_(std::max(width, 40)), plainInterval_(plainInterval) {}

std::string RunProgressDisplay::line(const Snapshot& s, std::optional<double> rate,
                                     std::optional<double> remaining) const {
  std::string text;
  // Any state other than 1 gives a closing summary headed by a word from kEnds, and the clamp maps
  // out-of-range states to index 0 or 3.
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
    // Rounds down, so a fraction of 0.999 shows 99% and 100% appears only at a fraction of 1 or
    // more.
    int percent = static_cast<int>(std::floor(s.fraction * 100));
    char head[16];
    snprintf(head, sizeof head, "%3d%%", percent);
    text = head;
    if (terminal_) {
      constexpr int kBar = 20;
      // Example: fraction 0.37 gives 7 of the 20 marks, and the clamp keeps fractions below 0 or
      // above 1 inside the bar.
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
    // The message is added only if at least two columns would remain after its two-space gap, and
    // it is cut to fit what remains.
    if (text.size() + 3 < room) text += "  " + fit(s.message, room - text.size() - 2);
  }
  return terminal_ ? fit(text, static_cast<size_t>(width_) - 1) : text;
}

std::string RunProgressDisplay::update(const Dictionary& progress, double now) {
  Snapshot s = snapshotOf(progress);
  estimator_.add(now, s);

  std::string text = line(s, rate(), remaining());
  // The first call, a phase switch or a state change counts as a change, which forces a plain line
  // whatever the interval.
  bool changed = !lastComparing_ || *lastComparing_ != s.comparing || lastState_ != s.state;
  lastComparing_ = s.comparing;
  lastState_ = s.state;
  if (terminal_) {
    size_t length = text.size();
    // Pads only when the new line is shorter, so a redraw after a carriage return leaves no tail
    // of the old text. lastLength_ keeps the unpadded length.
    if (length < lastLength_) text += std::string(lastLength_ - length, ' ');
    lastLength_ = length;
    return text;
  }
  if (!changed && lastPlainLine_ && now - *lastPlainLine_ < plainInterval_) return {};
  lastPlainLine_ = now;
  return text + "\n";
}

}  // namespace tdm
