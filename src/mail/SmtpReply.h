// SMTP replies, read whole: a reply may span several lines ("250-first", "250 last") and any
// number of reads, and the bytes after it belong to the next one.
#ifndef TIDEMARK_MAIL_SMTPREPLY_H_
#define TIDEMARK_MAIL_SMTPREPLY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdm::mail {

struct SmtpReply {
  int code = 0;
  // The text of each line, after the code and its separator.
  std::vector<std::string> lines;

  // 2 for 2xx, 3 for 3xx, ...
  int kind() const { return code / 100; }
  // The lines joined with " / ", control characters left out, for a log line or a message.
  std::string text() const;
};

// Collects bytes until a whole reply is there.
class SmtpReplyParser {
 public:
  // A server may write no more than this in one reply; anything larger is treated as a
  // broken reply, not held in memory.
  static constexpr size_t kMaxReplySize = 64 * 1024;

  enum class State { NeedMore, Complete, Malformed };

  // Adds bytes; Complete when a whole reply is there (take it with take()).
  State feed(std::string_view bytes);
  // Looks again at what is buffered (after take(), the next reply may be there already).
  State state();
  // The complete reply; the bytes after it stay for the next one.
  SmtpReply take();
  // Why the reply is malformed.
  const std::string& problem() const { return problem_; }

 private:
  std::string buffer_;
  std::optional<SmtpReply> reply_;
  size_t consumed_ = 0;
  std::string problem_;
};

}  // namespace tdm::mail

#endif  // TIDEMARK_MAIL_SMTPREPLY_H_
