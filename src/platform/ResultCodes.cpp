/*
 * Maps errno values to the file layer's result codes and gives the error domain of a code. An
 * errno without a named code comes out negated, and resultCodeDomain recognises such codes by that
 * small negative range.
 */
#include "platform/ResultCodes.h"

#include <cerrno>

#include "support/KWRError.h"

namespace tdm {

int32_t resultCodeFromErrno(int err, bool itemIsImmutable) {
  switch (err) {
    case 0:
      return kResultNoErr;
    case ENOENT:
      return kResultFileNotFound;
    case EACCES:
    case EPERM:
      return itemIsImmutable ? kResultLocked : kResultAccessDenied;
    case EEXIST:
      return kResultDuplicateName;
    case ENOTDIR:
      return kResultNotAFolder;
    case ENOSPC:
      return kResultDiskFull;
    case EBUSY:
    case ENOTEMPTY:
      return kResultBusy;
    case ENODEV:
    case ENXIO:
      return kResultNoSuchVolume;
    default:
      // An unlisted errno is negated: EIO (5) becomes -5, which resultCodeDomain places in the
      // POSIX domain.
      return -err;
  }
}

const char* resultCodeDomain(int32_t code) {
  switch (code) {
    case kResultDiskFull:
    case kResultNoSuchVolume:
    case kResultFileNotFound:
    case kResultLocked:
    case kResultEndOfFile:
    case kResultBusy:
    case kResultDuplicateName:
    case kResultParamErr:
    case kResultNotAFolder:
    case kResultNoMoreItems:
    case kResultAccessDenied:
    case kResultUnimplemented:
    case kResultInterrupted:
      // The named codes are matched first because some of them fall inside the negated-errno
      // range, for example kResultUnimplemented at -4.
      return KWRNSOSStatusErrorDomain;
    default:
      // Errno values are small positive numbers; passed on, they are their negatives.
      return (code < 0 && code > -4096) ? KWRNSPOSIXErrorDomain : KWRNSOSStatusErrorDomain;
  }
}

}  // namespace tdm
