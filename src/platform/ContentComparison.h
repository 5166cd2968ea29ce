// Whether two open files hold the same bytes, read side by side from their start and stopped at
// the first difference. Used where sizes and dates agree and only the data can tell whether two
// versions are one.
#ifndef TIDEMARK_PLATFORM_CONTENTCOMPARISON_H_
#define TIDEMARK_PLATFORM_CONTENTCOMPARISON_H_

#include <cstdint>

namespace tdm {

// Sets *equal and returns 0, or returns a result code when either file cannot be read (the
// descriptors must be open for reading). Files of different lengths are not equal. Reads with
// pread: the files' positions are left as they were.
int32_t fileContentsEqual(int fdA, int fdB, bool* equal);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_CONTENTCOMPARISON_H_
