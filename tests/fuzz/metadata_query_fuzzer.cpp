// Saved-search queries come from script files and the command line: any text parses to a query
// or an error naming a position, and a parsed query evaluates without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/MetadataQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto query = tdm::MetadataQuery::parse(text, 1700000000, &error);
  if (!query) {
    if (error.rfind("at character ", 0) != 0 && error != "the query is empty") __builtin_trap();
    return 0;
  }
  tdm::MetadataRecord record;
  record.name = text.substr(0, size / 2);
  record.path = text;
  record.typeIdentifier = "public.jpeg";
  record.tags = text.substr(size / 2);
  (void)query->matches(record);
  return 0;
}
