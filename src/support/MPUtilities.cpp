/*
 * Builds fixed-layout messages: a header of four 32-bit fields (sender, receiver, command, data
 * size) in host byte order, followed by the payload bytes. The reply helpers pass a typed value's
 * bytes to initMPReplyTo, which swaps the received header's sender and receiver, keeps its command
 * and hands on to initMPWithSender.
 */
#include "support/MPUtilities.h"

#include <cstring>

std::string MPUtilities::initMPWithSender(uint32_t sender, uint32_t receiver, uint32_t command,
                                          uint32_t dataSize, const void* buffer) {
  if (buffer == nullptr) dataSize = 0;
  uint32_t fields[4] = {sender, receiver, command, dataSize};
  // The header is copied as raw bytes, 16 in all, so the reader must share this host's byte order.
  std::string message(reinterpret_cast<const char*>(fields), sizeof fields);
  // The payload follows right after the header, e.g. an int64 value makes a 16 + 8 = 24-byte
  // message.
  if (dataSize > 0) message.append(static_cast<const char*>(buffer), dataSize);
  return message;
}

std::string MPUtilities::initMPWithSender(uint32_t sender, uint32_t receiver, uint32_t command,
                                          int64_t longValue) {
  return initMPWithSender(sender, receiver, command, sizeof longValue, &longValue);
}

std::string MPUtilities::initMPReplyTo(const NVMessagePortHeader& message, uint32_t dataSize,
                                       const void* buffer) {
  // Swapping the roles routes the reply back to the program that sent the request.
  return initMPWithSender(message.receiver, message.sender, message.command, dataSize, buffer);
}

std::string MPUtilities::initMPReplyToLongValue(const NVMessagePortHeader& message, int64_t value) {
  return initMPReplyTo(message, sizeof value, &value);
}

std::string MPUtilities::initMPReplyToUnsignedLongValue(const NVMessagePortHeader& message,
                                                        uint64_t value) {
  return initMPReplyTo(message, sizeof value, &value);
}

std::string MPUtilities::initMPReplyToUInt32Value(const NVMessagePortHeader& message,
                                                  uint32_t value) {
  return initMPReplyTo(message, sizeof value, &value);
}

std::string MPUtilities::initMPReplyToSInt32Value(const NVMessagePortHeader& message,
                                                  int32_t value) {
  return initMPReplyTo(message, sizeof value, &value);
}
