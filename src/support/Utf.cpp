/*
 * Converts text between UTF-8 and UTF-16, and converts raw name bytes to and from their lossless
 * text forms. Every routine walks its input with sequenceLength, which decodes one UTF-8 sequence
 * or reports 0; each caller decides whether the three-byte forms of surrogates count as valid.
 * escapeNameBytes and unescapeNameBytes map each invalid byte to and from U+DC80 + byte.
 * xmlSafeText and fromXmlSafeText wrap that pair with U+FDD0 markers, so decoding must end with
 * unescapeNameBytes.
 */
#include "support/Utf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace tdm {

namespace {

// Length of the valid UTF-8 sequence at s[i] (1..4), or 0 when the bytes there are not valid.
// Surrogate code points are accepted only when allowSurrogates is set.
size_t sequenceLength(std::string_view s, size_t i, bool allowSurrogates, char32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // The lead byte's high bits give the length and its low bits the first payload bits; a
  // continuation byte 10xxxxxx or a lead of F8..FF in that position returns 0.
  size_t n;
  char32_t v;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the input is invalid, which also keeps every b(k) read in
  // range.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3F);
  }
  // Rejects overlong forms and values past U+10FFFF: C0 80 decodes to 0, below the two-byte
  // minimum 0x80, and F4 90 80 80 decodes to 0x110000.
  static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < minimum[n] || v > 0x10FFFF) return 0;
  if (v >= 0xD800 && v <= 0xDFFF && !allowSurrogates) return 0;
  *cp = v;
  return n;
}

}  // namespace

// The form depends only on the value, and surrogates lie below 0x10000, so U+DCE9 becomes ED B3
// A9.
void appendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUtf8(std::string_view bytes) {
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = sequenceLength(bytes, i, false, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t validUtf8PrefixLength(std::string_view bytes) {
  char32_t cp;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = sequenceLength(bytes, i, false, &cp);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D << 10) +
  // 0x200 = U+1F600. A lone surrogate passes through by itself.
  for (size_t i = 0; i < units.size(); i++) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    }
    appendUtf8(&out, u);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    // Surrogates are allowed so that three-byte surrogate forms become single units. An invalid
    // byte is always 0x80 or above, because ASCII always decodes, so it lands in U+DC80..U+DCFF:
    // 0xFF gives 0xDCFF.
    size_t n = sequenceLength(bytes, i, true, &cp);
    if (n == 0) {
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
      i++;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string escapeNameBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    // Surrogates are refused here, so a name that already holds ED B3 A9 has each of those bytes
    // escaped. Otherwise unescapeNameBytes would collapse them into the single byte E9.
    size_t n = sequenceLength(bytes, i, false, &cp);
    if (n == 0) {
      appendUtf8(&out, 0xDC00 + static_cast<unsigned char>(bytes[i]));
      i++;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string unescapeNameBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    // Only three-byte forms of U+DC80..U+DCFF become bytes again; other surrogates and stray
    // invalid bytes are copied unchanged.
    size_t n = sequenceLength(text, i, true, &cp);
    if (n == 3 && cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));
    } else if (n == 0) {
      out.push_back(text[i]);
      n = 1;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

constexpr char32_t kXmlMarker = 0xFDD0;

// Code points that XML 1.0 cannot carry, or that a parser would not give back as written (a
// carriage return becomes a line feed), and the marker itself.
bool needsXmlMarker(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0xD800 && cp <= 0xDFFF) ||
         cp == 0xFFFE || cp == 0xFFFF || cp == kXmlMarker;
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string xmlSafeText(std::string_view bytes) {
  // Escaping first leaves only decodable sequences, and the surrogates the loop meets are exactly
  // the escapes. For example, byte 0x0D becomes U+FDD0 followed by "D;", and byte 0xFF becomes
  // U+FDD0 followed by "DCFF;".
  std::string escaped = escapeNameBytes(bytes);
  std::string out;
  out.reserve(escaped.size());
  char32_t cp;
  for (size_t i = 0; i < escaped.size();) {
    size_t n = sequenceLength(escaped, i, true, &cp);
    if (n == 0) {  // not reached: the escaped form is always well formed
      n = 1;
      cp = 0xDC00 + static_cast<unsigned char>(escaped[i]);
    }
    if (!needsXmlMarker(cp)) {
      out.append(escaped, i, n);
    } else {
      appendUtf8(&out, kXmlMarker);
      // The largest marked value is U+FFFF, so four digits, ";" and the terminator fit.
      char digits[8];
      int length = snprintf(digits, sizeof digits, "%X;", static_cast<unsigned>(cp));
      out.append(digits, static_cast<size_t>(length));
    }
    i += n;
  }
  return out;
}

std::string fromXmlSafeText(std::string_view text) {
  // Markers and escapes are never ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = sequenceLength(text, i, true, &cp);
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    if (cp == kXmlMarker) {
      // One to six hexadecimal digits and ";", naming a code point the writer marks.
      size_t k = i + n;
      char32_t value = 0;
      while (k < text.size() && k - (i + n) < 6 && isxdigit(static_cast<unsigned char>(text[k]))) {
        char c = static_cast<char>(toupper(static_cast<unsigned char>(text[k])));
        value = value * 16 + static_cast<char32_t>(strchr(kHexDigits, c) - kHexDigits);
        k++;
      }
      // The marker is consumed only when at least one digit, a ";" and a value that xmlSafeText
      // would mark are all present. U+FDD0 followed by "41;" stays as written.
      if (k > i + n && k < text.size() && text[k] == ';' && needsXmlMarker(value)) {
        appendUtf8(&out, value);
        i = k + 1;
        continue;
      }
    }
    out.append(text, i, n);
    i += n;
  }
  // Restored escapes are now three-byte surrogate forms, and this step turns them back into the
  // original bytes.
  return unescapeNameBytes(out);
}

std::string printableName(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto hex = [&out](unsigned char byte) {
    out += "\\x";
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
  };
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    // Surrogates are refused, so their three-byte forms are shown byte by byte. C1 controls are
    // two-byte sequences and are shown as both bytes, so U+0085 appears as \xC2\x85.
    size_t n = sequenceLength(bytes, i, false, &cp);
    if (n == 0) {
      hex(static_cast<unsigned char>(bytes[i++]));
      continue;
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      for (size_t k = 0; k < n; k++)
        hex(static_cast<unsigned char>(bytes[i + k]));
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace tdm
