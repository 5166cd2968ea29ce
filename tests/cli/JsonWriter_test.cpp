/*
 * Writes names that mix valid UTF-8, stray bytes, quotes and control characters through
 * JsonWriter, then has Python decode them and compares hex dumps byte for byte.
 */
#include "cli/JsonWriter.h"

#include <gtest/gtest.h>

#include "common/ProgramOutput.h"
#include "support/Utf.h"

namespace tdm {
namespace {

// JSON output stays UTF-8 however a name is made, and a reader that decodes names with
// surrogate escapes (Python's os.fsencode) gets every byte back.
TEST(JsonWriterTest, NamesThatAreNotTextAreWrittenLosslessly) {
  const std::string names[] = {"caf\xE9-\xC3\xA9t\xC3\xA9.txt", "\x80\xFF", "\xED\xB2\x80",
                               "quote\"back\\slash\x01\n", "\xF0\x9F\x92\xBE"};
  Array array;
  for (const std::string& name : names)
    array.push_back(Dictionary{{"sourceName", name}});
  std::string json = JsonWriter::toJson(Value(array));
  EXPECT_TRUE(isValidUtf8(json)) << json;
  EXPECT_NE(json.find("caf\\udce9-\xC3\xA9t\xC3\xA9.txt"), std::string::npos) << json;

  int status = -1;
  std::string hex = test::programOutput({"python3", "-c",
                                         "import json, os, sys\n"
                                         "for item in json.loads(sys.argv[1]):\n"
                                         "    print(os.fsencode(item['sourceName']).hex())",
                                         json},
                                        "", &status);
  ASSERT_EQ(status, 0);
  std::string expected;
  for (const std::string& name : names) {
    for (unsigned char c : name) {
      // Two lowercase hex digits per byte, matching Python's hex(): for 0xE9, 0xE9 >> 4 = 14 gives
      // 'e' and 0xE9 & 15 = 9 gives '9'.
      static const char digits[] = "0123456789abcdef";
      expected += digits[c >> 4];
      expected += digits[c & 15];
    }
    expected += '\n';
  }
  EXPECT_EQ(hex, expected);
}

}  // namespace
}  // namespace tdm
