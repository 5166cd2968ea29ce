#include "support/Utf.h"

#include <gtest/gtest.h>

namespace tdm {
namespace {

TEST(UtfTest, NameEscapingIsLosslessAndLeavesValidUtf8Alone) {
  std::string names[] = {
      "plain",
      "caf\xc3\xa9",
      "e\xcc\x81",
      "\xf0\x9f\x92\xbe",
      std::string("\xff\xfe", 2),
      std::string("a\x80z", 3),
      std::string("\xed\xa0\x80", 3),
      "colon:name",
  };
  for (const auto& name : names) {
    std::string text = escapeNameBytes(name);
    EXPECT_EQ(unescapeNameBytes(text), name);
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
    if (isValidUtf8(name)) {
      EXPECT_EQ(text, name);
    }
  }
  EXPECT_EQ(utf8ToUtf16("\xf0\x9f\x92\xbe").size(), 2u);
}

}  // namespace
}  // namespace tdm
