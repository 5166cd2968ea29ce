#include "support/NameCompare.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "support/Utf.h"

namespace tdm {

namespace {

constexpr auto kDecompose = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);

int compareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Appends the key of bytes to key. An escaped byte is a starter without a decomposition, so each
// run of valid UTF-8 decomposes on its own: the marks of one run are never reordered across it.
void appendKey(std::string_view bytes, std::string* key) {
  thread_local std::vector<utf8proc_int32_t> codePoints(64);
  while (!bytes.empty()) {
    size_t valid = validUtf8PrefixLength(bytes);
    if (valid == 0) {
      appendUtf8(key, 0xDC00 + static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
      continue;
    }
    std::string_view run = bytes.substr(0, valid);
    bytes.remove_prefix(valid);
    if (isAscii(run)) {
      key->append(run);
      continue;
    }
    auto decompose = [&] {
      return utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                static_cast<utf8proc_ssize_t>(run.size()), codePoints.data(),
                                static_cast<utf8proc_ssize_t>(codePoints.size()), kDecompose);
    };
    utf8proc_ssize_t count = decompose();
    if (count > static_cast<utf8proc_ssize_t>(codePoints.size())) {
      codePoints.resize(static_cast<size_t>(count));
      count = decompose();
    }
    if (count < 0) {  // not reached for valid UTF-8; keep the run as it is
      key->append(run);
      continue;
    }
    for (utf8proc_ssize_t i = 0; i < count; i++)
      appendUtf8(key, static_cast<char32_t>(codePoints[static_cast<size_t>(i)]));
  }
}

}  // namespace

int compareNames(std::string_view a, std::string_view b) {
  size_t common = 0;
  size_t shortest = std::min(a.size(), b.size());
  while (common < shortest && a[common] == b[common])
    common++;
  if (common == a.size() && common == b.size()) return 0;
  // An ASCII character is a starter that decomposes to itself and ends any sequence before it:
  // when the names differ at ASCII characters (or one ends there), the keys differ at the same
  // place and in the same direction. That decides almost every comparison.
  auto asciiOrEnd = [](std::string_view s, size_t i) {
    return i == s.size() || static_cast<unsigned char>(s[i]) < 0x80;
  };
  if (asciiOrEnd(a, common) && asciiOrEnd(b, common)) return compareBytes(a, b);
  // Otherwise the keys of the common prefix up to its last ASCII character are equal: compare
  // the keys of what follows.
  size_t from = common;
  while (from > 0 && static_cast<unsigned char>(a[from - 1]) >= 0x80)
    from--;
  if (from > 0) from--;
  thread_local std::string keyA, keyB;
  keyA.clear();
  keyB.clear();
  appendKey(a.substr(from), &keyA);
  appendKey(b.substr(from), &keyB);
  return compareBytes(keyA, keyB);
}

bool nameLess(std::string_view a, std::string_view b) {
  int c = compareNames(a, b);
  return c != 0 ? c < 0 : a < b;
}

std::string decomposedName(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  appendKey(name, &key);
  return key;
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
