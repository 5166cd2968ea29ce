/*
 * Turns the bytes a server sends into whole replies: feed appends to a buffer, and state scans it
 * from the start, line by line, until a line ends the reply. The parsed reply is held until take
 * removes it, together with exactly the bytes it used. Whatever follows stays buffered for the
 * next reply.
 */
#include "mail/SmtpReply.h"

namespace tdm::mail {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string SmtpReply::text() const {
  std::string out = std::to_string(code);
  for (size_t i = 0; i < lines.size(); i++) {
    out += i == 0 ? " " : " / ";
    for (char c : lines[i]) {
      // Control characters and DEL are dropped; bytes from 0x80 up are kept, since the comparison
      // is made on the unsigned value.
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    }
  }
  return out;
}

SmtpReplyParser::State SmtpReplyParser::feed(std::string_view bytes) {
  buffer_.append(bytes);
  return state();
}

SmtpReplyParser::State SmtpReplyParser::state() {
  // A reply found earlier and not yet taken is reported again without rescanning the buffer.
  if (reply_) return State::Complete;
  SmtpReply reply;
  size_t at = 0;
  for (;;) {
    size_t end = buffer_.find('\n', at);
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxReplySize) {
        problem_ = "the reply is longer than " + std::to_string(kMaxReplySize) + " bytes";
        return State::Malformed;
      }
      return State::NeedMore;
    }
    std::string_view line(buffer_.data() + at, end - at);
    // Both CRLF and a bare LF end a line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      problem_ = "not a reply line: " + std::string(line.substr(0, 80));
      return State::Malformed;
    }
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // A reply whose lines change code, such as "250-a" then "251 b", is rejected rather than
    // merged.
    if (!reply.lines.empty() && code != reply.code) {
      problem_ = "the lines of one reply carry different codes";
      return State::Malformed;
    }
    reply.code = code;
    reply.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    // "250-" announces more lines; "250 " (or "250" alone) is the last.
    if (line.size() == 3 || line[3] == ' ') break;
    // The size limit is also checked between continuation lines, so a long run of complete "250-"
    // lines cannot grow without bound.
    if (at > kMaxReplySize) {
      problem_ = "the reply is longer than " + std::to_string(kMaxReplySize) + " bytes";
      return State::Malformed;
    }
  }
  // For "250 ok\r\n334 x", consumed_ becomes 8, and take leaves "334 x" for the next reply.
  consumed_ = at;
  reply_ = std::move(reply);
  return State::Complete;
}

// Call only after state or feed reported Complete.
SmtpReply SmtpReplyParser::take() {
  SmtpReply reply = std::move(*reply_);
  reply_.reset();
  buffer_.erase(0, consumed_);
  consumed_ = 0;
  return reply;
}

}  // namespace tdm::mail
