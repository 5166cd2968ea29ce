#include "mail/MailEncoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tdm::mail {

namespace {

constexpr size_t kMaxQuotedLine = 76;
// Lines holding encoded words may be at most 76 characters long.
constexpr size_t kMaxEncodedLine = 76;
constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";

// Length of the UTF-8 character starting at text[at]; an invalid byte counts as one.
size_t characterLength(std::string_view text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; i++) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool isPlainHeaderText(std::string_view text) {
  if (text.find("=?") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::string encodeBase64String(std::string_view bytes, size_t lineLength) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  if (lineLength == 0 || out.size() <= lineLength) return out;
  std::string lines;
  for (size_t at = 0; at < out.size(); at += lineLength) {
    if (at > 0) lines += "\r\n";
    lines.append(out, at, lineLength);
  }
  return lines;
}

std::optional<std::string> decodeBase64String(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/' || c == '=';
    if (!valid) return std::nullopt;
    clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < clean.size() && padding < 2 && clean[clean.size() - 1 - padding] == '=') {
    padding++;
  }
  if (clean.find('=') < clean.size() - padding) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string quotedPrintable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t lineLength = 0;
  auto put = [&](std::string_view piece) {
    // A soft break ("=" at the end of a line) keeps every line within the limit.
    if (lineLength + piece.size() > kMaxQuotedLine - 1) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') i++;
      out += "\r\n";
      lineLength = 0;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
    // White space at the end of a line would be lost in transit; everything outside printable
    // ASCII, and "=" itself, is written as its code.
    bool literal = (u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !atLineEnd);
    if (literal) {
      put(std::string_view(&c, 1));
    } else {
      char code[3] = {'=', kHex[u >> 4], kHex[u & 15]};
      put(std::string_view(code, 3));
    }
  }
  return out;
}

std::string encodeHeaderText(std::string_view text, size_t nameLength) {
  if (isPlainHeaderText(text) && nameLength + text.size() <= 78) return std::string(text);
  std::string out;
  size_t available = kMaxEncodedLine > nameLength + 16 ? kMaxEncodedLine - nameLength : 16;
  size_t at = 0;
  do {
    // Whole characters, as many as fit in one encoded word on this line.
    size_t budget = (available - kWordStart.size() - kWordEnd.size()) / 4 * 3;
    size_t end = at;
    while (end < text.size()) {
      size_t next = end + characterLength(text, end);
      if (next - at > budget && end > at) break;
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    out += kWordStart;
    out += encodeBase64String(text.substr(at, end - at));
    out += kWordEnd;
    at = end;
    available = kMaxEncodedLine - 1;  // the folded line starts with a space
  } while (at < text.size());
  return out;
}

std::string dataPhase(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 50 + 8);
  bool lineStart = true;
  for (size_t i = 0; i < message.size(); i++) {
    char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') i++;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    // A line of a single "." would end the message early; any leading "." is doubled, and the
    // server takes one away.
    if (lineStart && c == '.') out.push_back('.');
    out.push_back(c);
    lineStart = false;
  }
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace tdm::mail
