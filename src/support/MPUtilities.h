// Building the older fixed-layout messages (see NVMessagePortDataDecapsulate): a request from a
// sender to a receiver, or a reply to a received message, which swaps sender and receiver and
// keeps the command. Payload values are stored in host byte order.
#ifndef TIDEMARK_SUPPORT_MPUTILITIES_H_
#define TIDEMARK_SUPPORT_MPUTILITIES_H_

#include <cstdint>
#include <string>

#include "support/NVMessagePortDataDecapsulate.h"

class MPUtilities {
 public:
  // dataSize bytes from buffer follow the header; without a buffer the message carries no
  // payload and says so (dataSize 0), so that its header never promises bytes it lacks.
  static std::string initMPWithSender(uint32_t sender, uint32_t receiver, uint32_t command,
                                      uint32_t dataSize, const void* buffer);
  // Payload: one signed 64-bit value (dataSize 8).
  static std::string initMPWithSender(uint32_t sender, uint32_t receiver, uint32_t command,
                                      int64_t longValue);

  static std::string initMPReplyTo(const NVMessagePortHeader& message, uint32_t dataSize,
                                   const void* buffer);
  static std::string initMPReplyToLongValue(const NVMessagePortHeader& message, int64_t value);
  static std::string initMPReplyToUnsignedLongValue(const NVMessagePortHeader& message,
                                                    uint64_t value);
  static std::string initMPReplyToUInt32Value(const NVMessagePortHeader& message, uint32_t value);
  static std::string initMPReplyToSInt32Value(const NVMessagePortHeader& message, int32_t value);
};

#endif  // TIDEMARK_SUPPORT_MPUTILITIES_H_
