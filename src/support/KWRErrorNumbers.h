// The error and alert numbers the programs raise or ask with, one name per number. Each has its
// texts in the error catalog (packaging/share/localization/<language>/Errors.plist, read through
// KWRError); a test checks that every number named here, and every number written bare where an
// error is raised, has one.
//
// Below 10000 an error ends the run; from 10000 on it concerns one item, which is reported and
// the run goes on. 13000-13004 are items left out on purpose; 20000 and above are questions and
// notices put to the user.
#ifndef TIDEMARK_SUPPORT_KWRERRORNUMBERS_H_
#define TIDEMARK_SUPPORT_KWRERRORNUMBERS_H_

#include <cstdint>

namespace KWRErrors {

// Errors that end the run.
inline constexpr int32_t kRunFailed = 100;
inline constexpr int32_t kInvalidScript = 1000;
inline constexpr int32_t kPreviewRequested = 1050;
inline constexpr int32_t kFeatureNotAvailable = 1060;
inline constexpr int32_t kItemNotFound = 2000;
inline constexpr int32_t kAccessDenied = 2001;
inline constexpr int32_t kQueryFailed = 2003;
inline constexpr int32_t kOtherFileSystem = 2004;
inline constexpr int32_t kSideVanished = 2005;
inline constexpr int32_t kDiskImageNotOpened = 2021;
inline constexpr int32_t kCompressionFailed = 2022;
// The catalog a backup on discs carries could not be opened, created or written.
inline constexpr int32_t kBackupCatalogNotWritten = 2063;
inline constexpr int32_t kNotEnoughSpace = 3050;
inline constexpr int32_t kMassDeletionNotConfirmed = 3060;
inline constexpr int32_t kPreparationApplicationFailed = 4000;
inline constexpr int32_t kPostApplicationFailed = 4001;
inline constexpr int32_t kStopped = 5000;

// Errors of one item.
inline constexpr int32_t kNotSupported = 10000;
inline constexpr int32_t kBlockedByScanner = 10100;
inline constexpr int32_t kAttributesNotCopied = 10200;
inline constexpr int32_t kDatesNotSet = 10201;
inline constexpr int32_t kInformationNotRead = 10202;
inline constexpr int32_t kOwnershipNotKept = 10203;
inline constexpr int32_t kFileNotCreated = 10300;
inline constexpr int32_t kFileNotCopied = 10310;
inline constexpr int32_t kHardLinkNotCreated = 10320;
// Asked about as "use no hard links for versions" when ignored.
inline constexpr int32_t kLinkedCopyFallback = 10321;
inline constexpr int32_t kSymbolicLinkNotCopied = 10330;
inline constexpr int32_t kNotDeleted = 10340;
inline constexpr int32_t kFolderNotCreated = 10360;
inline constexpr int32_t kPartsNotReassembled = 10370;
inline constexpr int32_t kNotMoved = 10380;
inline constexpr int32_t kLockNotChanged = 10390;
inline constexpr int32_t kLinkNotFollowed = 10400;
inline constexpr int32_t kLinksLeadToSameItem = 10401;
inline constexpr int32_t kSyncRecordsNotWritten = 10500;
inline constexpr int32_t kCannotCompare = 12000;
inline constexpr int32_t kListingFailed = 12001;
inline constexpr int32_t kConflictUnresolved = 12002;

// Items left out on purpose.
inline constexpr int32_t kSkippedByRule = 13000;
inline constexpr int32_t kIgnored = 13001;
inline constexpr int32_t kExcludedBySystem = 13002;
inline constexpr int32_t kUnreadable = 13003;
inline constexpr int32_t kDeviceSkipped = 13004;

// Questions and notices.
inline constexpr int32_t kBackupReminder = 20001;
inline constexpr int32_t kRunAsRootQuestion = 20002;
inline constexpr int32_t kAnotherScriptRunning = 20003;
inline constexpr int32_t kScriptFailed = 20004;
inline constexpr int32_t kScriptFinishedWithErrors = 20005;
inline constexpr int32_t kScheduledRunForConsoleUser = 20006;
inline constexpr int32_t kMassDeletionQuestion = 30000;
inline constexpr int32_t kConflictQuestion = 30001;
inline constexpr int32_t kPlaySound = 30012;
inline constexpr int32_t kConfirmOpticalStop = 30006;
inline constexpr int32_t kConfirmStop = 30013;
inline constexpr int32_t kForeignBackupQuestion = 30015;
inline constexpr int32_t kVolumeNotReachable = 30016;
inline constexpr int32_t kOpenItem = 30017;

}  // namespace KWRErrors

#endif  // TIDEMARK_SUPPORT_KWRERRORNUMBERS_H_
