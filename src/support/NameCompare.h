// Comparison of item names. A name is the bytes on disk; two names that are canonically
// equivalent Unicode (a precomposed "é" and "e" + combining acute) name the same item when the
// two sides of a run are matched. Names that are not valid UTF-8 compare byte-wise.
#ifndef TIDEMARK_SUPPORT_NAMECOMPARE_H_
#define TIDEMARK_SUPPORT_NAMECOMPARE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tdm {

// Orders names by the code points of their canonical decomposition (case-sensitive); 0 when
// they are canonically equivalent. <0, 0, >0 like strcmp.
int compareNames(std::string_view a, std::string_view b);

// A strict total order consistent with compareNames: equivalent names are ordered by their
// bytes, so sorting is deterministic while equivalent names stay next to each other.
bool nameLess(std::string_view a, std::string_view b);

// The canonical decomposition of a name, the form compareNames compares. A name that is ASCII or
// not valid UTF-8 is returned as it is.
std::string decomposedName(std::string_view name);

// True when offset (a byte offset at a code-point start, or the end) in a decomposed name lies
// between two user-perceived characters: a match that starts or ends there does not cut a
// character (a letter and its accents, a Hangul syllable) in two. Always true in a name that is
// not valid UTF-8.
bool isCharacterBoundary(std::string_view decomposed, size_t offset);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_NAMECOMPARE_H_
