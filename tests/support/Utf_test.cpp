#include "support/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Strings that XML cannot carry as they are: bytes that are not UTF-8, control characters
// (carriage return included: parsers turn it into a line feed), U+FFFE/U+FFFF, and the marker
// the XML form uses, U+FDD0, appearing in a name of its own.
const std::vector<std::string>& awkwardStrings() {
  static const std::vector<std::string> strings = {
      "plain",
      "caf\xE9-\xC3\xA9t\xC3\xA9.txt",
      std::string("\x01tab\there\r\nline", 15),
      "\xEF\xBF\xBE\xEF\xBF\xBF",  // U+FFFE U+FFFF
      "\xEF\xB7\x90"
      "DC80;",  // U+FDD0 followed by what looks like a marked escape
      "\xEF\xB7\x90",
      "\xED\xB2\x80",  // a surrogate's bytes
      "back\\slash\\x41",
      "\x1B[31mred\xC2\x9B"
      "0m",  // escape sequences, C0 and C1
      "\x7F\xFF",
  };
  return strings;
}

bool isXmlCharacterData(const std::string& text) {
  if (!isValidUtf8(text)) return false;
  std::u16string units = utf8ToUtf16(text);
  for (char16_t u : units) {
    if ((u < 0x20 && u != '\t' && u != '\n') || u == 0xFFFE || u == 0xFFFF) return false;
  }
  return true;
}

TEST(UtfTest, XmlFormIsXmlAndComesBackUnchanged) {
  for (const std::string& bytes : awkwardStrings()) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    std::string xml = xmlSafeText(bytes);
    EXPECT_TRUE(isXmlCharacterData(xml)) << testing::PrintToString(xml);
    EXPECT_EQ(fromXmlSafeText(xml), bytes);
  }
  EXPECT_EQ(xmlSafeText("caf\xE9"),
            "caf\xEF\xB7\x90"
            "DCE9;");
  // A marker that names nothing the writer marks is text.
  EXPECT_EQ(fromXmlSafeText("\xEF\xB7\x90"
                            "41;"),
            "\xEF\xB7\x90"
            "41;");
}

TEST(UtfTest, PrintableNamesAreDistinctAndHoldNoControlBytes) {
  std::vector<std::string> shown;
  for (const std::string& bytes : awkwardStrings()) {
    std::string text = printableName(bytes);
    EXPECT_TRUE(isValidUtf8(text)) << testing::PrintToString(text);
    for (unsigned char c : text)
      EXPECT_TRUE(c >= 0x20 && c != 0x7F) << testing::PrintToString(text);
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
    shown.push_back(text);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
  EXPECT_EQ(printableName("caf\xE9\\x\n"), "caf\\xE9\\\\x\\n");
  EXPECT_EQ(printableName("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace tdm
