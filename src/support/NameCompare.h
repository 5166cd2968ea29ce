// Comparison of item names. A name is the bytes on disk; two names that are canonically
// equivalent Unicode (a precomposed "é" and "e" + combining acute) name the same item when the
// two sides of a run are matched.
//
// Every name, valid UTF-8 or not, has one key: the canonical decomposition of its escaped form
// (each byte that is not valid UTF-8 as U+DC80 + byte, see support/Utf.h). Keys are compared by
// code points and ties broken by the bytes, which makes one total order for every sort and merge
// of folder contents. A rule that treated invalid names apart (bytes against any other name) would
// not be an order at all: "é" < "f" < "\x80x" < "é".
#ifndef TIDEMARK_SUPPORT_NAMECOMPARE_H_
#define TIDEMARK_SUPPORT_NAMECOMPARE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tdm {

// Orders names by their keys; 0 when the keys are equal (the names are canonically equivalent).
// <0, 0, >0 like strcmp.
int compareNames(std::string_view a, std::string_view b);

// The total order: compareNames, then the bytes. Equivalent names stay next to each other.
bool nameLess(std::string_view a, std::string_view b);

// The key of a name as generalised UTF-8 (an escape in its three-byte form): comparing keys byte
// by byte compares their code points. An ASCII name is its own key.
std::string decomposedName(std::string_view name);

// True when offset (a byte offset at a code-point start, or the end) in a decomposed name lies
// between two user-perceived characters: a match that starts or ends there does not cut a
// character (a letter and its accents, a Hangul syllable) in two. Always true next to an escaped
// byte.
bool isCharacterBoundary(std::string_view decomposed, size_t offset);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_NAMECOMPARE_H_
