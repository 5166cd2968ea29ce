// UTF-8 and UTF-16 conversions, and the lossless text forms of names that are not valid UTF-8
// (doc/names.md).
//
// A name on disk is a string of bytes. Where a stored format needs text, each byte that is not
// part of valid UTF-8 is written as the code point U+DC80 + byte (U+DC80..U+DCFF), and turned
// back into that byte on reading. Such code points never come from valid UTF-8, so the mapping
// is reversible. In memory the escaped form is kept as generalised UTF-8 (a surrogate in its
// three-byte form); binary property lists carry it as UTF-16, JSON as "\udcXX" escapes. XML
// cannot hold a surrogate at all, nor most control characters, so XML text has a form of its own
// (xmlSafeText), and people are shown a third (printableName).
#ifndef TIDEMARK_SUPPORT_UTF_H_
#define TIDEMARK_SUPPORT_UTF_H_

#include <string>
#include <string_view>

namespace tdm {

bool isValidUtf8(std::string_view bytes);
// The length of the longest prefix of bytes that is valid UTF-8 and ends at a character end.
size_t validUtf8PrefixLength(std::string_view bytes);
// Appends the UTF-8 form of a code point; a surrogate gets its three-byte form.
void appendUtf8(std::string* out, char32_t cp);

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

// The escaped form of bytes as XML character data that every XML parser reads back unchanged:
// each code point XML cannot carry or would alter (the escapes U+DC80..U+DCFF, control
// characters other than tab and line feed, carriage return, U+FFFE, U+FFFF) and the marker
// U+FDD0 itself become U+FDD0, the code point in upper-case hexadecimal, ";". U+FDD0 is a
// noncharacter, reserved for uses internal to a program, so text never needs it.
std::string xmlSafeText(std::string_view bytes);
// The reverse of xmlSafeText: the original bytes. A marker that is not followed by a code point
// xmlSafeText would have written stays as it is.
std::string fromXmlSafeText(std::string_view text);

// A name as people read it in logs and on a terminal: valid UTF-8 as it is, except a backslash,
// written \\, tab, line feed and carriage return, written \t \n \r, and every byte of any other
// control character (C0, DEL, C1) or of anything that is not valid UTF-8, written \xHH.
// Lossless (two different names never look the same) and nothing in it can steer a terminal.
std::string printableName(std::string_view bytes);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_UTF_H_
