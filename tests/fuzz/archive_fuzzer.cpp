// Archive reader: an archive from a peer or a damaged file decodes to an object or an error; an
// object it decodes archives again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/Archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto object = tdm::unarchive(bytes)) (void)tdm::archive(*object);
  if (auto value = tdm::unarchiveValue(bytes)) (void)tdm::archiveValue(*value);
  return 0;
}
