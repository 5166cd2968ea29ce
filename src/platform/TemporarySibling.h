// Names of the temporary siblings that copies are written to before they are renamed into
// place: ".tdm-tmp-" followed by random letters and digits. A name of this form found in a
// folder is the remains of an interrupted copy: comparisons ignore it and the next run removes
// it.
#ifndef TIDEMARK_PLATFORM_TEMPORARYSIBLING_H_
#define TIDEMARK_PLATFORM_TEMPORARYSIBLING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tdm {

inline constexpr std::string_view kTemporarySiblingPrefix = ".tdm-tmp-";
// Random characters after the prefix: copies take 16 letters and digits; atomic rewrites of
// small files (tdm::writeFileAtomically, script documents) 12 lower-case letters and digits.
inline constexpr size_t kCopySuffixLength = 16;
inline constexpr size_t kAtomicSuffixLength = 12;

// A fresh name: the prefix and 16 random characters.
std::string makeTemporarySiblingName();
// The name of the sibling that collects the parts of the named file while they arrive: the
// prefix, "part-" and a digest of the name, the same for every part of one file.
std::string partsSiblingName(std::string_view finalName);
// True exactly for the names the engine's writers produce: the two functions above, the
// prefix with kAtomicSuffixLength lower-case letters and digits, and a hidden document's
// ".<name>.tdm-tmp-" with the same. Other names that merely contain the prefix are not.
bool isTemporarySiblingName(std::string_view name);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TEMPORARYSIBLING_H_
