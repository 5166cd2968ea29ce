// The wire format of local message ports, shared by clients and servers.
//
// A port named N is the Unix stream socket "<folder>/<N percent-escaped>.sock"; "<...>.lock"
// beside it guards replacing a stale socket. A request is identifier (u32, big-endian), payload
// length (u32, big-endian), payload. Every request that is well formed gets one reply: a flag
// byte (0 no data, 1 data), the data length (u32, big-endian), the data. A malformed request gets
// no reply: the server closes the connection.
#ifndef TIDEMARK_SUPPORT_MESSAGEPORTFRAME_H_
#define TIDEMARK_SUPPORT_MESSAGEPORTFRAME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tdm::messageport {

inline constexpr size_t kRequestHeaderSize = 8;
inline constexpr size_t kReplyHeaderSize = 5;
// Largest request or reply payload accepted unless a port says otherwise. Bigger frames are
// refused from their header, before anything is allocated for them.
inline constexpr uint32_t kDefaultMaxPayloadSize = 16u << 20;

struct RequestHeader {
  uint32_t identifier = 0;
  uint32_t length = 0;
};

struct ReplyHeader {
  uint8_t flag = 0;  // 0 no data, 1 data; anything else is malformed
  uint32_t length = 0;
};

std::string encodeRequest(uint32_t identifier, std::string_view payload);
std::string encodeReply(const std::optional<std::string>& payload);
// Decode a header from exactly kRequestHeaderSize / kReplyHeaderSize bytes.
RequestHeader decodeRequestHeader(const char* bytes);
ReplyHeader decodeReplyHeader(const char* bytes);

// File names of a port's socket and lock file; empty for a name that cannot be a port (empty,
// or too long once escaped).
std::string socketFileName(std::string_view portName);
std::string lockFileName(std::string_view portName);

// "identifier 0x00001008 ('....')": identifiers are often four characters.
std::string describeIdentifier(uint32_t identifier);

}  // namespace tdm::messageport

#endif  // TIDEMARK_SUPPORT_MESSAGEPORTFRAME_H_
