/*
 * Tests the plist reader and writer in both the XML and binary formats. A sample holding every
 * value type, awkward byte strings, and ordered dictionaries must come back equal after a round
 * trip. Nulls and dates that are not finite moments must be dropped or refused with an error
 * message. Malformed fixture files must fail to parse with an error. Files must be written with
 * the requested permissions and no leftover temporary file, and the XML output must be readable by
 * Python's plistlib.
 */
#include "support/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/ProgramOutput.h"
#include "support/FileUtil.h"

namespace tdm {
namespace {
using plist::Format;

// Covers integer extremes, negative and tiny reals, multi-byte text, markup characters, bytes
// including NUL and 0xFF, empty containers at two depths, and dates before and after the epoch.
Value sampleOfEveryType() {
  Dictionary nested{{"empty array", Array{}}, {"empty dict", Dictionary{}}};
  return Dictionary{
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"small", 42},
      {"negative", -7},
      {"int64 max", INT64_MAX},
      {"int64 min", INT64_MIN},
      {"uint32 max", 4294967295LL},
      {"real", 3.25},
      {"negative real", -1e-300},
      {"string", "hello"},
      {"unicode", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},
      {"markup", "<a href=\"x\">&amp;</a>"},
      {"empty string", ""},
      {"data", Data{std::string("\0\x01\xff bytes", 9)}},
      {"empty data", Data{}},
      {"date", Date{-31622400}},
      {"now", Date{787000000}},
      {"array", Array{1, "two", 3.0, Array{true}, nested}},
      {"nested", nested},
  };
}

TEST(PropertyListTest, EveryTypeRoundTripsThroughBothFormats) {
  Value original = sampleOfEveryType();
  for (Format format : {Format::Xml, Format::Binary}) {
    std::string error;
    auto bytes = plist::serialize(original, format, &error);
    ASSERT_TRUE(bytes) << error;
    auto back = plist::parse(*bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(original, *back) << back->debugString();
  }
}

// XML dates have whole seconds; binary ones keep the fraction, on both sides of 2001.
TEST(PropertyListTest, BinaryDatesKeepFractions) {
  // Uses the binary form only, because the XML form keeps whole seconds. The tolerance allows for
  // floating-point error on the stored fraction.
  Value dates = Array{Date{-31622400.5}, Date{787000000.25}, Date{-0.75 - 86400}, Date{0.5}};
  auto back = plist::parse(plist::toBinary(dates));
  ASSERT_TRUE(back);
  for (size_t i = 0; i < dates.size(); i++) {
    EXPECT_NEAR(back->at(i).asDate().seconds, dates.at(i).asDate().seconds, 1e-6) << i;
  }
}

TEST(PropertyListTest, DictionaryOrderSurvivesRoundTrip) {
  Dictionary d;
  for (int i = 0; i < 40; i++)
    d.set("k" + std::to_string((i * 7) % 40), i);
  for (Format format : {Format::Xml, Format::Binary}) {
    auto back = plist::parse(*plist::serialize(Value(d), format));
    ASSERT_TRUE(back);
    size_t i = 0;
    for (const auto& [key, value] : back->asDictionary()) {
      // Compares position by position against the insertion order, not just key membership.
      EXPECT_EQ(key, d.entries()[i].first);
      i++;
    }
  }
}

TEST(PropertyListTest, NullsAreLeftOutOfDictionariesAndRefusedElsewhere) {
  // Serializing a dictionary silently omits a null value, while serializing a null inside an array
  // fails with a message.
  Value withNull = Dictionary{{"a", 1}, {"gone", Value()}};
  auto back = plist::parse(plist::toBinary(withNull));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->has("gone"));
  std::string error;
  EXPECT_FALSE(plist::serialize(Array{Value()}, plist::Format::Xml, &error));
  EXPECT_FALSE(error.empty());
}

TEST(PropertyListTest, DatesThatNameNoMomentAreRefusedNotWritten) {
  // NaN, infinity, and a value too large to be any real date must each fail to serialize with an
  // error text rather than produce output.
  for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
      std::string error;
      EXPECT_FALSE(plist::serialize(Array{Date{seconds}}, format, &error)) << seconds;
      EXPECT_FALSE(error.empty()) << seconds;
    }
  }
}

TEST(PropertyListTest, EveryMalformedFixtureGivesACleanError) {
  std::filesystem::path dir = std::filesystem::path(TIDEMARK_TEST_DATA_DIR) / "malformed-plists";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string bytes;
    ASSERT_TRUE(readFile(entry.path(), &bytes));
    std::string error;
    EXPECT_FALSE(plist::parse(bytes, &error)) << entry.path();
    EXPECT_FALSE(error.empty()) << entry.path();
    files++;
  }
  // Requiring more than ten files guards against the loop passing because the fixture directory
  // was empty or misplaced.
  EXPECT_GT(files, 10);
}

TEST(PropertyListTest, FileWriteIsAtomicAndReadable) {
  auto dir = std::filesystem::temp_directory_path() / ("plist-test-" + randomSuffix());
  std::filesystem::create_directories(dir);
  std::string path = dir / "doc.plist";
  ASSERT_TRUE(plist::writeFile(path, sampleOfEveryType(), plist::Format::Xml, 0600));
  // Masking with perms::all compares only the permission bits, so the 0600 mode argument must
  // leave read and write for the owner alone.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto back = plist::readFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sampleOfEveryType());
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir))
    entries += e.is_regular_file();
  // Counting regular files shows the atomic write renamed its temporary file over the target
  // rather than leaving it beside it.
  EXPECT_EQ(entries, 1);  // no temporary left behind
  std::string error;
  EXPECT_FALSE(plist::readFile((dir / "missing").string(), &error));
  // The error message for a missing file must name the path it could not read.
  EXPECT_NE(error.find("missing"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// Strings are bytes: a file name that is not UTF-8, control characters, characters XML cannot
// hold, and the marker of the XML form appearing in a name of its own, as values and as keys.
const std::vector<std::string>& awkwardStrings() {
  static const std::vector<std::string> strings = {
      "caf\xE9-\xC3\xA9t\xC3\xA9.txt",
      "\x80",
      "tab\tCR\rLF\n\x01\x1F",
      "\xEF\xBF\xBE\xEF\xBF\xBF",
      "\xEF\xB7\x90"
      "DCE9;",
      "\xED\xB2\x80",
      "\xC3\xA9<&>\xFF",
  };
  return strings;
}

TEST(PropertyListTest, StringsThatAreNotTextRoundTripThroughBothFormats) {
  for (const std::string& bytes : awkwardStrings()) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // Each string appears as a key, as a value, and inside an array followed by another element,
    // so a bad encoding cannot hide at the end of the document.
    Value original = Dictionary{{bytes, bytes}, {"array", Array{bytes, "after"}}};
    for (Format format : {Format::Xml, Format::Binary}) {
      std::string error;
      auto encoded = plist::serialize(original, format, &error);
      ASSERT_TRUE(encoded) << error;
      auto back = plist::parse(*encoded, &error);
      ASSERT_TRUE(back) << error;
      EXPECT_EQ(*back, original) << back->debugString();
    }
  }
}

// Another XML parser (Python's, over expat) accepts what we write, and reads valid text as it is.
TEST(PropertyListTest, XmlWithAwkwardStringsIsWellFormed) {
  Dictionary document{{"valid", "caf\xC3\xA9"}};
  for (size_t i = 0; i < awkwardStrings().size(); i++)
    document.set("k" + std::to_string(i), awkwardStrings()[i]);
  auto dir = std::filesystem::temp_directory_path() / ("plist-test-" + randomSuffix());
  std::filesystem::create_directories(dir);
  std::string path = dir / "doc.plist";
  ASSERT_TRUE(plist::writeFile(path, Value(document), Format::Xml));
  int status = -1;
  // The script prints the parsed dictionary's key count and the 'valid' value. A non-zero status
  // means plistlib rejected the file.
  std::string shown =
      test::programOutput({"python3", "-c",
                           "import plistlib, sys\n"
                           "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                           "sys.stdout.buffer.write(('%d ' % len(d) + d['valid']).encode())",
                           path},
                          "", &status);
  // The temporary directory is removed before the checks, so it is cleaned up whatever the
  // outcome.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0);
  // The key count is the awkward strings plus "valid", and valid text must read back byte for
  // byte.
  EXPECT_EQ(shown, std::to_string(document.size()) + " caf\xC3\xA9");
}

}  // namespace
}  // namespace tdm
