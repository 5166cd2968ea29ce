// The run's copy parameters: which parts of the catalog records are read and written, whether
// ownership, permissions, Finder information and access-control lists are compared and kept,
// whether copied files are scanned first, and what the source and destination volumes support.
// A plain record held by the script controller, adjusted by the volume probe of the local
// file-system objects before the comparison starts.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRFILTERPARAMS_H_
#define TIDEMARK_ENGINE_FILTERS_KWRFILTERPARAMS_H_

#include <cstdint>

#include "support/Value.h"

// Catalog-record bitmaps used for writes.
inline constexpr uint32_t KWRWhichInfoDefault = 0x8DFF7;
inline constexpr uint32_t KWRWhichInfoWithoutPermissions = 0xDBF7;

struct KWRFilterParams {
  uint32_t whichInfoToRead = KWRWhichInfoDefault;
  uint32_t whichInfoToWrite = KWRWhichInfoDefault;
  uint8_t onSourceVolume = true;
  uint8_t containerChanged = false;
  uint8_t wantName = false;
  uint8_t enableSNL = false;
  uint8_t disablePermissionsDetection = false;
  uint32_t script_uid = 0;
  uint8_t disableFinderInfoDetection = false;
  uint8_t enableACLSupport = true;
  uint8_t supportsLongsFileName = false;
  uint8_t supports2TBFiles = false;
  uint8_t parentModDateChange = false;
  uint8_t ancestorModDateChange = false;
  uint8_t supportsSymlinks = false;
  uint8_t caseSensitive = false;
  uint8_t casePreserving = false;

  // The values a run starts with: a run by any user but root neither compares nor keeps
  // permissions (and so writes without them); scanning needs the scanner installed and asked
  // for.
  static KWRFilterParams initial(bool engineRunsAsRoot, uint32_t scriptUid, bool scannerInstalled,
                                 bool scanFiles);

  // The 18-entry dictionary of the execution log ("filtersInfo"): the fields in order, then
  // "euid", the effective user of the process at the time of the call.
  tdm::Dictionary copyPropertyListValue() const;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRFILTERPARAMS_H_
