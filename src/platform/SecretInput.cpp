/*
 * Reads one secret line from standard input: on a terminal it writes the prompt to standard error
 * and holds an EchoOff guard until the function returns, so every path out, including the error
 * returns, puts the old terminal settings back.
 */
#include "platform/SecretInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tdm {

namespace {

// Turns the terminal's echo off for its lifetime.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // ECHONL still echoes the newline, so the cursor moves on after Enter; active_ is set only
    // when the new settings took effect, so the destructor restores only what it changed.
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  struct termios saved_ = {};
  bool active_ = false;
};

}  // namespace

std::optional<std::string> readSecretLine(const std::string& prompt, std::string* error) {
  bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal && !prompt.empty()) {
    ssize_t ignored = write(STDERR_FILENO, prompt.data(), prompt.size());
    (void)ignored;
  }
  std::optional<EchoOff> echoOff;
  if (terminal) echoOff.emplace(STDIN_FILENO);
  // Byte by byte, so that nothing after the line is taken from a shared input.
  std::string line;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read standard input: ") + strerror(errno);
      return std::nullopt;
    }
    if (n == 0) {
      // Input that ends without a newline still returns the partial line; only an end with nothing
      // read fails.
      if (line.empty()) {
        *error = "standard input ended before a line was read";
        return std::nullopt;
      }
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  // A line typed as "abc\r\n" comes back as "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tdm
