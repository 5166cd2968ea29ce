// UTF-8 and UTF-16 conversions, and the lossless escaping of names that are not valid UTF-8.
//
// A name on disk is a string of bytes. Where a stored format needs text, each byte that is not
// part of valid UTF-8 is written as the code point U+DC80 + byte (U+DC80..U+DCFF), and turned
// back into that byte on reading. Such code points never come from valid UTF-8, so the mapping
// is reversible.
#ifndef TIDEMARK_SUPPORT_UTF_H_
#define TIDEMARK_SUPPORT_UTF_H_

#include <string>
#include <string_view>

namespace tdm {

bool isValidUtf8(std::string_view bytes);

// UTF-16 to UTF-8. A lone surrogate is encoded as its three-byte form, so that names escaped
// as above come back unchanged.
std::string utf16ToUtf8(std::u16string_view units);
// UTF-8 (including the three-byte forms of surrogates) to UTF-16; invalid bytes become
// U+DC80 + byte.
std::u16string utf8ToUtf16(std::string_view bytes);

// Name bytes to text: valid UTF-8 is kept, every other byte becomes U+DC80 + byte (in its
// three-byte form).
std::string escapeNameBytes(std::string_view bytes);
// The reverse of escapeNameBytes.
std::string unescapeNameBytes(std::string_view text);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_UTF_H_
