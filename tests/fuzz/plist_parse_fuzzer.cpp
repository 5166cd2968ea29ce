// libFuzzer target for the property-list reader: any input must give a value or an error.
// Build: clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I../../src \
//   plist_parse_fuzzer.cpp ../../src/support/{PropertyList,Value,FileUtil}.cpp -lplist-2.0
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = tdm::plist::parse(bytes);
  if (value) {
    (void)tdm::plist::toBinary(*value);
  }
  return 0;
}
