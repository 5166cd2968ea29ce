// Decoding of the older fixed-layout messages (built by MPUtilities): four unsigned 32-bit
// fields in host byte order (sender, receiver, command, dataSize) followed by dataSize bytes.
#ifndef TIDEMARK_SUPPORT_NVMESSAGEPORTDATADECAPSULATE_H_
#define TIDEMARK_SUPPORT_NVMESSAGEPORTDATADECAPSULATE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct NVMessagePortHeader {
  uint32_t sender = 0;
  uint32_t receiver = 0;
  uint32_t command = 0;
  uint32_t dataSize = 0;
  std::string data;  // the dataSize payload bytes
};

inline constexpr size_t kNVMessagePortHeaderSize = 16;

// Fills header from a received message. False (header left as it was) when the message is
// shorter than the header or than the payload its header declares; bytes after the payload are
// ignored.
bool NVMessagePortDataDecapsulate(std::string_view message, NVMessagePortHeader* header);

#endif  // TIDEMARK_SUPPORT_NVMESSAGEPORTDATADECAPSULATE_H_
