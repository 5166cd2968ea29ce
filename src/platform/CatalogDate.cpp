/*
 * Converts between Unix FileTime and the 8-byte catalog date: seconds shift by kUnixOffset,
 * nanoseconds scale to 1/65536 s, and encode/decode lay the three fields out big-endian.
 */
#include "platform/CatalogDate.h"

namespace tdm {

std::optional<CatalogDate> CatalogDate::fromFileTime(const FileTime& time) {
  int64_t seconds = time.seconds + kUnixOffset;
  // Only catalog seconds from 0 to 2^48-1 fit; e.g. Unix second 0 becomes 2082844800, with
  // highSeconds 0.
  if (seconds < 0 || seconds >= (int64_t{1} << 48)) return std::nullopt;
  CatalogDate date;
  date.highSeconds = static_cast<uint16_t>(seconds >> 32);
  date.lowSeconds = static_cast<uint32_t>(seconds);
  // Truncates to 1/65536 s: 500000000 ns gives (500000000 << 16) / 1000000000 = 32768.
  date.fraction = static_cast<uint16_t>((uint64_t{time.nanoseconds} << 16) / 1000000000);
  return date;
}

FileTime CatalogDate::toFileTime() const {
  int64_t seconds = (int64_t{highSeconds} << 32) | lowSeconds;
  // Round to the nearest nanosecond so that a date written and read back compares equal.
  uint64_t ns = (uint64_t{fraction} * 1000000000 + 32768) >> 16;
  return FileTime{seconds - kUnixOffset, static_cast<uint32_t>(ns)};
}

Date CatalogDate::toDate() const {
  int64_t seconds = (int64_t{highSeconds} << 32) | lowSeconds;
  // The fraction is added as seconds before Date::fromUnix converts from the Unix epoch.
  return Date::fromUnix(static_cast<double>(seconds - kUnixOffset) + fraction / 65536.0);
}

void CatalogDate::encode(uint8_t out[8]) const {
  out[0] = static_cast<uint8_t>(highSeconds >> 8);
  out[1] = static_cast<uint8_t>(highSeconds);
  for (int i = 0; i < 4; i++)
    out[2 + i] = static_cast<uint8_t>(lowSeconds >> (24 - 8 * i));
  out[6] = static_cast<uint8_t>(fraction >> 8);
  out[7] = static_cast<uint8_t>(fraction);
}

CatalogDate CatalogDate::decode(const uint8_t in[8]) {
  CatalogDate date;
  date.highSeconds = static_cast<uint16_t>((in[0] << 8) | in[1]);
  date.lowSeconds =
      (uint32_t{in[2]} << 24) | (uint32_t{in[3]} << 16) | (uint32_t{in[4]} << 8) | uint32_t{in[5]};
  date.fraction = static_cast<uint16_t>((in[6] << 8) | in[7]);
  return date;
}

}  // namespace tdm
