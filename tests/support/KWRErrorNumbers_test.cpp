#include "support/KWRErrorNumbers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/PropertyList.h"

namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The catalog as it ships (read here rather than through the texts' process-wide cache,
// which other tests point at catalogs of their own).
const tdm::Value& shippedCatalog() {
  static const tdm::Value catalog =
      tdm::plist::readFile(std::string(TIDEMARK_SOURCE_DIR) +
                           "/packaging/share/localization/en/Errors.plist")
          .value_or(tdm::Value());
  return catalog;
}

bool hasCatalogText(int64_t number) {
  const tdm::Value& entry = shippedCatalog()[std::to_string(number)];
  return entry.isDictionary() && !entry["Title"].asString().empty();
}

// Every number the programs raise or ask with has a text to show: the named ones, and any
// still written bare where an error is raised or a question asked.
TEST(KWRErrorNumbersTest, EveryNumberInUseHasACatalogText) {
  const std::filesystem::path source = TIDEMARK_SOURCE_DIR;
  std::set<int64_t> numbers;
  const std::regex named(R"(inline constexpr int32_t k\w+ = (\d+);)");
  std::string header = readText(source / "src/support/KWRErrorNumbers.h");
  for (std::sregex_iterator it(header.begin(), header.end(), named), end; it != end; ++it) {
    numbers.insert(std::stoll((*it)[1]));
  }
  ASSERT_TRUE(shippedCatalog().isDictionary());
  ASSERT_GT(numbers.size(), 40u);

  const std::regex bare(
      R"(\b(?:raise\w*|KWRCopyObjectException(?: \w+)?|makeAlert|errorWithNumber|)"
      R"(makePosixError|queueErrorForOwner)\((\d{3,5})\b)");
  std::set<std::string> bareSites;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source / "src")) {
    const std::string extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h") continue;
    std::string text = readText(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), bare), end; it != end; ++it) {
      int64_t number = std::stoll((*it)[1]);
      numbers.insert(number);
      if (!hasCatalogText(number)) {
        ADD_FAILURE() << entry.path() << " raises " << number << ", which has no catalog text";
      }
    }
  }
  for (int64_t number : numbers)
    EXPECT_TRUE(hasCatalogText(number)) << number;
}

}  // namespace
