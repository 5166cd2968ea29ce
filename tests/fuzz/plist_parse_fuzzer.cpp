// Property-list reader: any input gives a value or an error, and a value it gives can be written
// again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = tdm::plist::parse(bytes);
  if (value) {
    (void)tdm::plist::toBinary(*value);
    (void)tdm::plist::toXml(*value);
  }
  return 0;
}
