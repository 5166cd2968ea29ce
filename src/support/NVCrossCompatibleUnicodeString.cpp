/*
 * Turns stored preference bytes back into UTF-8 text. A leading byte-order mark picks the decoder;
 * without one, the stored version picks it. Every result passes through checked(), so invalid or
 * NUL-holding text comes back as nullopt.
 */
#include "support/NVCrossCompatibleUnicodeString.h"

#include "support/Utf.h"

namespace {

constexpr std::string_view kUTF8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUTF16BigMark = "\xFE\xFF";
constexpr std::string_view kUTF16LittleMark = "\xFF\xFE";

std::optional<std::string> checked(std::string text) {
  if (!tdm::isValidUtf8(text) || text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> fromUTF16(std::string_view bytes, bool bigEndian) {
  // An odd byte count cannot be whole 16-bit units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // Endianness only chooses which byte of each pair is high: for big-endian, the pair 00 41
    // gives the unit 0x0041.
    auto high = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    auto low = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>((high << 8) | low));
  }
  // A lone surrogate comes out in its three-byte form, which the check refuses.
  return checked(tdm::utf16ToUtf8(units));
}

}  // namespace

NVCrossCompatibleUnicodeString NVCrossCompatibleUnicodeString::crossCompatibleUnicodeStringWithData(
    std::string data, int unicodeVersion) {
  return NVCrossCompatibleUnicodeString(std::move(data), unicodeVersion);
}

NVCrossCompatibleUnicodeString
NVCrossCompatibleUnicodeString::crossCompatibleUnicodeStringWithString(std::string_view text) {
  // The UTF-8 mark is always prepended, so decodeString() recognises the form whatever version the
  // reader assumes.
  return NVCrossCompatibleUnicodeString(std::string(kUTF8Mark) + std::string(text), kUTF8);
}

std::optional<std::string> NVCrossCompatibleUnicodeString::decodeString() const {
  std::string_view bytes = data_;
  // The marks are tested before the version, so a mark overrides whatever version was passed in.
  if (bytes.substr(0, kUTF8Mark.size()) == kUTF8Mark) {
    return checked(std::string(bytes.substr(kUTF8Mark.size())));
  }
  if (bytes.substr(0, 2) == kUTF16BigMark) return fromUTF16(bytes.substr(2), true);
  if (bytes.substr(0, 2) == kUTF16LittleMark) return fromUTF16(bytes.substr(2), false);
  // Bytes with no mark are read as big-endian UTF-16 only when the version is kUTF16. Any other
  // version reads them as UTF-8.
  if (version_ == kUTF16) return fromUTF16(bytes, true);
  return checked(std::string(bytes));
}
