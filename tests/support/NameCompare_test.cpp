#include "support/NameCompare.h"

#include <gtest/gtest.h>

namespace tdm {
namespace {

TEST(NameCompareTest, CanonicallyEquivalentNamesAreEqualAndCaseMatters) {
  const std::string nfc = "caf\xC3\xA9";   // é precomposed
  const std::string nfd = "cafe\xCC\x81";  // e + combining acute
  EXPECT_EQ(compareNames(nfc, nfd), 0);
  EXPECT_NE(compareNames("a", "A"), 0);
  EXPECT_LT(compareNames("A", "a"), 0);
  EXPECT_LT(compareNames("caf", nfc), 0);
  EXPECT_LT(compareNames(nfd, "cafz"), 0);  // ordered by the decomposition
  // nameLess is a total order: equivalent names are still ordered by their bytes.
  EXPECT_NE(nameLess(nfc, nfd), nameLess(nfd, nfc));
}

TEST(NameCompareTest, InvalidUtf8ComparesByBytes) {
  const std::string bad = "a\xFF";
  EXPECT_GT(compareNames(bad, "a"), 0);
  EXPECT_EQ(compareNames(bad, bad), 0);
  EXPECT_NE(compareNames(bad, "a\xFE"), 0);
}

}  // namespace
}  // namespace tdm
