// Property-list values as JSON, for programs that read `tidemark` output: dictionaries become
// objects (keys in their order), data becomes a base64 string, dates become UTC ISO 8601
// strings, reals that are not finite become null. Strings are bytes: one that is not valid
// UTF-8 (a file name) is written losslessly, each such byte as "\udc80".."\udcff".
#ifndef TIDEMARK_CLI_JSONWRITER_H_
#define TIDEMARK_CLI_JSONWRITER_H_

#include <string>

#include "support/Value.h"

namespace tdm {

class JsonWriter {
 public:
  // The value on one line.
  static std::string toJson(const Value& value);
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_JSONWRITER_H_
