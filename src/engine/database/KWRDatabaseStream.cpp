/*
 * Reads and writes big-endian integers and length-prefixed UTF-16BE names, over bytes held in
 * memory or built up in a string.
 */
#include "engine/database/KWRDatabaseStream.h"

#include "support/Utf.h"

// Once a read has failed, every later one fails too; testing count against remaining() instead of
// computing offset_ + count avoids overflow with huge counts.
bool KWRDatabaseInput::take(size_t count, const uint8_t** out) {
  if (failed_ || count > remaining()) {
    failed_ = true;
    return false;
  }
  *out = reinterpret_cast<const uint8_t*>(bytes_.data() + offset_);
  offset_ += count;
  return true;
}

bool KWRDatabaseInput::readU8(uint8_t* out) {
  const uint8_t* p;
  if (!take(1, &p)) return false;
  *out = p[0];
  return true;
}

bool KWRDatabaseInput::readU16(uint16_t* out) {
  const uint8_t* p;
  if (!take(2, &p)) return false;
  *out = static_cast<uint16_t>((p[0] << 8) | p[1]);
  return true;
}

bool KWRDatabaseInput::readU32(uint32_t* out) {
  const uint8_t* p;
  if (!take(4, &p)) return false;
  *out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return true;
}

bool KWRDatabaseInput::readU64(uint64_t* out) {
  uint32_t high, low;
  // The high 32-bit word comes first, as writeU64 writes it.
  if (!readU32(&high) || !readU32(&low)) return false;
  *out = (uint64_t{high} << 32) | low;
  return true;
}

bool KWRDatabaseInput::readBytes(size_t count, std::string_view* out) {
  const uint8_t* p;
  if (!take(count, &p)) return false;
  *out = std::string_view(reinterpret_cast<const char*>(p), count);
  return true;
}

bool KWRDatabaseInput::readString(std::string* out) {
  uint16_t length;
  std::string_view raw;
  // The length counts bytes, not characters: 6 gives three code units.
  if (!readU16(&length) || !readBytes(length, &raw)) return false;
  // The bytes are already consumed when an odd length is found; the input is marked failed, so
  // nothing after them is read.
  if (length % 2 != 0) {
    failed_ = true;
    return false;
  }
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); i++) {
    units[i] = static_cast<char16_t>((static_cast<uint8_t>(raw[2 * i]) << 8) |
                                     static_cast<uint8_t>(raw[2 * i + 1]));
  }
  *out = tdm::unescapeNameBytes(tdm::utf16ToUtf8(units));
  return true;
}

void KWRDatabaseOutput::writeU16(uint16_t value) {
  writeU8(static_cast<uint8_t>(value >> 8));
  writeU8(static_cast<uint8_t>(value));
}

void KWRDatabaseOutput::writeU32(uint32_t value) {
  writeU16(static_cast<uint16_t>(value >> 16));
  writeU16(static_cast<uint16_t>(value));
}

void KWRDatabaseOutput::writeU64(uint64_t value) {
  writeU32(static_cast<uint32_t>(value >> 32));
  writeU32(static_cast<uint32_t>(value));
}

bool KWRDatabaseOutput::writeString(std::string_view bytes, size_t maxBytes) {
  // A name's length field is 16 bits, so 0xffff bytes is the ceiling even when maxBytes is larger;
  // "abc" becomes 3 units, 6 bytes, written as 0x0006 then the units.
  std::u16string units = tdm::utf8ToUtf16(tdm::escapeNameBytes(bytes));
  size_t size = units.size() * 2;
  if (size > maxBytes || size > 0xffff) return false;
  writeU16(static_cast<uint16_t>(size));
  for (char16_t unit : units)
    writeU16(static_cast<uint16_t>(unit));
  return true;
}

// The same computation as writeString, so a caller can check that a name fits before writing
// anything.
size_t KWRDatabaseStringSize(std::string_view bytes) {
  return tdm::utf8ToUtf16(tdm::escapeNameBytes(bytes)).size() * 2;
}
