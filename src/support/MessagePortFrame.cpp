/*
 * Encodes and decodes the message-port frames and derives a port's file names. Integers go on the
 * wire as four bytes, most significant first: putU32 writes them and getU32 reads them back. Port
 * names are percent-escaped so that any name becomes a single path component.
 */
#include "support/MessagePortFrame.h"

#include <fmt/format.h>

namespace tdm::messageport {

namespace {

// Escaped names must leave room for the suffix within one path component.
constexpr size_t kMaxEscapedName = 200;

// Example: 0x00000102 becomes the bytes 00 00 01 02.
void putU32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t getU32(const char* p) {
  // The bytes are read as unsigned so that bytes at or above 0x80 do not sign-extend into the
  // higher bits.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Letters, digits, '.', '_' and '-' pass through unchanged. Any other byte becomes %XX in
// upper-case hex, so "a b" becomes "a%20b".
std::string escapedName(std::string_view name) {
  if (name.empty()) return {};
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  // An empty result doubles as "not a port" for both socketFileName and lockFileName.
  if (out.size() > kMaxEscapedName) return {};
  return out;
}

}  // namespace

std::string encodeRequest(uint32_t identifier, std::string_view payload) {
  std::string out;
  out.reserve(kRequestHeaderSize + payload.size());
  putU32(out, identifier);
  putU32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string encodeReply(const std::optional<std::string>& payload) {
  std::string out;
  out.reserve(kReplyHeaderSize + (payload ? payload->size() : 0));
  // A present but empty payload still gets flag 1 with length 0, and the client reads that as
  // Success with empty data. Only nullopt gives flag 0, which the client reads as NoReply.
  out.push_back(payload ? 1 : 0);
  putU32(out, payload ? static_cast<uint32_t>(payload->size()) : 0);
  if (payload) out.append(*payload);
  return out;
}

RequestHeader decodeRequestHeader(const char* bytes) {
  return RequestHeader{getU32(bytes), getU32(bytes + 4)};
}

ReplyHeader decodeReplyHeader(const char* bytes) {
  return ReplyHeader{static_cast<uint8_t>(bytes[0]), getU32(bytes + 1)};
}

std::string socketFileName(std::string_view portName) {
  std::string escaped = escapedName(portName);
  return escaped.empty() ? escaped : escaped + ".sock";
}

std::string lockFileName(std::string_view portName) {
  std::string escaped = escapedName(portName);
  return escaped.empty() ? escaped : escaped + ".lock";
}

std::string describeIdentifier(uint32_t identifier) {
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>(identifier >> shift);
    // A byte at or above 0x80 is negative as a char, so it fails the test and prints as '.'.
    chars.push_back(c >= 0x20 && c < 0x7f ? c : '.');
  }
  return fmt::format("identifier {} ('{}')", identifier, chars);
}

}  // namespace tdm::messageport
