/*
 * Builds a run's starting parameters from the process's role and the user's choices. It also dumps
 * every field, plus the current effective user, into a dictionary for the log.
 */
#include "engine/filters/KWRFilterParams.h"

#include "platform/ProcessIdentity.h"

KWRFilterParams KWRFilterParams::initial(bool engineRunsAsRoot, uint32_t scriptUid,
                                         bool scannerInstalled, bool scanFiles) {
  // Starts from the member defaults, and only four fields are set here.
  KWRFilterParams params;
  params.script_uid = scriptUid;
  params.enableSNL = scannerInstalled && scanFiles;
  params.disablePermissionsDetection = !engineRunsAsRoot;
  // When engineRunsAsRoot is false, permission detection is turned off and the write bitmap
  // switches to the one without permissions; whichInfoToRead keeps its default in both cases.
  params.whichInfoToWrite = engineRunsAsRoot ? KWRWhichInfoDefault : KWRWhichInfoWithoutPermissions;
  return params;
}

tdm::Dictionary KWRFilterParams::copyPropertyListValue() const {
  // The uint8_t flags become booleans, and any non-zero byte reads as true.
  auto flag = [](uint8_t b) { return tdm::Value(b != 0); };
  // Numbers are logged as 32-bit signed values.
  auto number = [](uint32_t n) { return tdm::Value(static_cast<int32_t>(n)); };
  return tdm::Dictionary{
      {"whichInfoToRead", number(whichInfoToRead)},
      {"whichInfoToWrite", number(whichInfoToWrite)},
      {"onSourceVolume", flag(onSourceVolume)},
      {"containerChanged", flag(containerChanged)},
      {"wantName", flag(wantName)},
      {"enableSNL", flag(enableSNL)},
      {"disablePermissionsDetection", flag(disablePermissionsDetection)},
      {"script_uid", number(script_uid)},
      {"disableFinderInfoDetection", flag(disableFinderInfoDetection)},
      {"enableACLSupport", flag(enableACLSupport)},
      {"supportsLongsFileName", flag(supportsLongsFileName)},
      {"supports2TBFiles", flag(supports2TBFiles)},
      {"parentModDateChange", flag(parentModDateChange)},
      {"ancestorModDateChange", flag(ancestorModDateChange)},
      {"supportsSymlinks", flag(supportsSymlinks)},
      {"caseSensitive", flag(caseSensitive)},
      {"casePreserving", flag(casePreserving)},
      {"euid", number(tdm::effectiveUserID())},
  };
}
