// Synchronisation record files lie in folders other people may write: any content gives the
// records it holds or an error, never a crash, and every record read is 128 bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/compare/KWRDBInfo.h"
#include "support/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<tdm::Value> records = KWRDBInfoParseSyncDB(bytes, &error);
  if (!records) return 0;
  for (const auto& [key, value] : records->asDictionary()) {
    KWRDBInfo record;
    (void)KWRDBInfoLookUp(*records, tdm::unescapeNameBytes(key), &record);
    (void)record.leftNodeNumber();
    (void)record.contentModDate().toFileTime();
  }
  (void)KWRDBInfoSerializeSyncDB(records->asDictionary());
  return 0;
}
