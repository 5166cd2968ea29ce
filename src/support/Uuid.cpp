/*
 * Builds a random version 4 UUID from 16 bytes, drawn four at a time from std::random_device. It
 * then writes them as upper-case hex with a dash before bytes 4, 6, 8 and 10.
 */
#include "support/Uuid.h"

#include <cstdint>
#include <random>

namespace tdm {

std::string newUuidString() {
  std::random_device source;
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    uint32_t word = source();
    for (size_t j = 0; j < 4; j++)
      bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  // Byte 6's high nibble 4 marks version 4, and byte 8's top bits 10 mark the RFC 4122 variant, so
  // Y is 8, 9, A or B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < sizeof bytes; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

}  // namespace tdm
