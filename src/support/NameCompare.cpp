#include "support/NameCompare.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/Utf.h"

namespace tdm {

namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

int compareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { free(p); }
};

}  // namespace

int compareNames(std::string_view a, std::string_view b) {
  // Almost every name is ASCII, which is its own decomposition.
  if (isAscii(a) && isAscii(b)) return compareBytes(a, b);
  if (!isValidUtf8(a) || !isValidUtf8(b)) return compareBytes(a, b);
  utf8proc_uint8_t* rawA = nullptr;
  utf8proc_uint8_t* rawB = nullptr;
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  utf8proc_ssize_t lengthA = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(a.data()),
                                          static_cast<utf8proc_ssize_t>(a.size()), &rawA, options);
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> holdA(rawA);
  utf8proc_ssize_t lengthB = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(b.data()),
                                          static_cast<utf8proc_ssize_t>(b.size()), &rawB, options);
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> holdB(rawB);
  if (lengthA < 0 || lengthB < 0) return compareBytes(a, b);
  // UTF-8 byte order is code-point order.
  return compareBytes(std::string_view(reinterpret_cast<const char*>(rawA), lengthA),
                      std::string_view(reinterpret_cast<const char*>(rawB), lengthB));
}

bool nameLess(std::string_view a, std::string_view b) {
  int c = compareNames(a, b);
  return c != 0 ? c < 0 : a < b;
}

std::string decomposedName(std::string_view name) {
  if (isAscii(name) || !isValidUtf8(name)) return std::string(name);
  utf8proc_uint8_t* raw = nullptr;
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                         static_cast<utf8proc_ssize_t>(name.size()), &raw, options);
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> hold(raw);
  if (length < 0) return std::string(name);
  return std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
}

bool isCharacterBoundary(std::string_view decomposed, size_t offset) {
  if (offset == 0 || offset >= decomposed.size()) return true;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(decomposed.data());
  // ASCII on both sides is always a boundary (apart from CR LF, which no name holds).
  if (bytes[offset] < 0x80 && bytes[offset - 1] < 0x80) return true;
  size_t start = offset - 1;
  while (start > 0 && (bytes[start] & 0xC0) == 0x80)
    start--;
  utf8proc_int32_t before = -1;
  utf8proc_int32_t after = -1;
  if (utf8proc_iterate(bytes + start, static_cast<utf8proc_ssize_t>(offset - start), &before) <=
          0 ||
      utf8proc_iterate(bytes + offset, static_cast<utf8proc_ssize_t>(decomposed.size() - offset),
                       &after) <= 0) {
    return true;
  }
  return utf8proc_grapheme_break(before, after);
}

}  // namespace tdm
