// Dates of the file layer. Items keep their dates with nanosecond precision (FileTime); the
// 8-byte catalog date (48-bit seconds since 1904-01-01 00:00 UTC and a 16-bit fraction of a
// second) is produced only where a stored format asks for it.
#ifndef TIDEMARK_PLATFORM_CATALOGDATE_H_
#define TIDEMARK_PLATFORM_CATALOGDATE_H_

#include <cstdint>
#include <optional>

#include "support/Value.h"

namespace tdm {

// Seconds and nanoseconds since the Unix epoch.
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;

  int64_t totalNanoseconds() const { return seconds * 1000000000 + nanoseconds; }
  bool operator==(const FileTime&) const = default;
};

struct CatalogDate {
  uint16_t highSeconds = 0;
  uint32_t lowSeconds = 0;
  uint16_t fraction = 0;  // 1/65536 s

  // Seconds between 1904-01-01 and 1970-01-01.
  static constexpr int64_t kUnixOffset = 2082844800;

  // Nullopt for a time before 1904 or past the 48-bit range.
  static std::optional<CatalogDate> fromFileTime(const FileTime& time);
  FileTime toFileTime() const;
  // Absolute time (seconds since 2001), as dates are compared.
  Date toDate() const;

  // The 8-byte form, big-endian (high seconds, low seconds, fraction).
  void encode(uint8_t out[8]) const;
  static CatalogDate decode(const uint8_t in[8]);

  bool operator==(const CatalogDate&) const = default;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_CATALOGDATE_H_
