// Result codes of the file layer. Failures of Linux calls are reported with the codes that the
// engine's rules test (a missing item, access denied, a name that exists, ...); every other
// errno is passed on as its negative value and belongs to the POSIX domain.
#ifndef TIDEMARK_PLATFORM_RESULTCODES_H_
#define TIDEMARK_PLATFORM_RESULTCODES_H_

#include <cerrno>
#include <cstdint>

namespace tdm {

inline constexpr int32_t kResultNoErr = 0;
inline constexpr int32_t kResultDiskFull = -34;        // ENOSPC
inline constexpr int32_t kResultNoSuchVolume = -35;    // ENODEV, ENXIO
inline constexpr int32_t kResultFileNotFound = -43;    // ENOENT
inline constexpr int32_t kResultLocked = -45;          // the item is immutable
inline constexpr int32_t kResultEndOfFile = -39;       // a file ended before the bytes asked for
inline constexpr int32_t kResultBusy = -47;            // EBUSY; ENOTEMPTY (a folder in use)
inline constexpr int32_t kResultDuplicateName = -48;   // EEXIST
inline constexpr int32_t kResultParamErr = -50;        // an argument the layer cannot use
inline constexpr int32_t kResultNotAFolder = -1407;    // ENOTDIR
inline constexpr int32_t kResultNoMoreItems = -1417;   // end of a folder listing
inline constexpr int32_t kResultAccessDenied = -5000;  // EACCES, EPERM
inline constexpr int32_t kResultUnimplemented = -4;    // the operation does not exist here
inline constexpr int32_t kResultInterrupted = 4002;    // the caller ended the work (stop, skip)
// The name now holds another item than the one that was looked at (passed on as ESTALE, in the
// POSIX domain: what the caller holds no longer designates that item).
inline constexpr int32_t kResultItemReplaced = -ESTALE;

// The one mapping from errno to a result code. itemIsImmutable tells that the refused item
// carries the immutable flag, so that EPERM/EACCES on it read as "locked".
int32_t resultCodeFromErrno(int err, bool itemIsImmutable = false);

// The error domain of a result code: the POSIX domain for a passed-on errno, the result-code
// domain for the codes above.
const char* resultCodeDomain(int32_t code);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_RESULTCODES_H_
