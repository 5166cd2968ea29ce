#include "support/NameCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tdm {
namespace {

int sign(int c) {
  return (c > 0) - (c < 0);
}

TEST(NameCompareTest, OrderOfNamedCases) {
  const std::string nfc = "caf\xC3\xA9";   // é precomposed
  const std::string nfd = "cafe\xCC\x81";  // e + combining acute
  struct Case {
    std::string a, b;
    int expected;  // sign of compareNames(a, b)
  };
  const Case cases[] = {
      {nfc, nfd, 0},
      {"K", "\xE2\x84\xAA", 0},                       // the Kelvin sign decomposes to "K"
      {"a\xCC\xA7\xCC\x81", "a\xCC\x81\xCC\xA7", 0},  // marks in canonical order either way
      {"A", "a", -1},
      {"caf", nfc, -1},
      {nfd, "cafz", -1},  // by the decomposition, not by the bytes
      // Invalid bytes compare as U+DC80..U+DCFF, inside the same order as every other name:
      // "é" < "f" < "\x80x", and so "é" < "\x80x" (bytewise, 0xC3 > 0x80).
      {"\xC3\xA9", "f", -1},
      {"f", "\x80x", -1},
      {"\xC3\xA9", "\x80x", -1},
      {"a\xFF", "a", 1},
      {"a\xFF", "a\xFF", 0},
      {"a\xFE", "a\xFF", -1},
      {"\xED\x9F\xBF", "\x80", -1},  // U+D7FF < U+DC80 < U+E000
      {"\x80", "\xEE\x80\x80", -1},
      {"\xF0\x9F\x92\xBE", "\xFF", 1},  // U+1F4BE > U+DCFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(sign(compareNames(c.a, c.b)), c.expected);
    EXPECT_EQ(sign(compareNames(c.b, c.a)), -c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(nameLess(c.a, c.b), c.expected < 0);
    }
  }
  // Equivalent names are still told apart, by their bytes.
  EXPECT_NE(nameLess(nfc, nfd), nameLess(nfd, nfc));
}

// Random names built from pieces that stress every rule: ASCII, precomposed and decomposed
// letters, combining marks of different classes, singletons (Kelvin, Angstrom), Hangul, bytes
// that are not UTF-8 (lone, truncated, a surrogate's three bytes), four-byte characters.
std::vector<std::string> randomNames(size_t count, uint32_t seed) {
  static const char* const kPieces[] = {
      "a",
      "e",
      "f",
      "z",
      "K",
      ".",
      "\xC3\xA9",
      "\xCC\x81",
      "\xCC\xA7",
      "\xCC\x96",
      "\xE2\x84\xAA",
      "\xC3\x85",
      "\xE2\x84\xAB",
      "\xED\x95\x9C",
      "\xE1\x84\x92",
      "\xE1\x85\xA1",
      "\x80",
      "\xE9",
      "\xC3",
      "\xFF",
      "\xED\xB2\x80",
      "\xF0\x9F\x92\xBE",
      "\xEF\xBF\xBF",
      "\xE0\xA4\x95",
  };
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(1, 5);
  std::vector<std::string> names;
  while (names.size() < count) {
    std::string name;
    for (size_t n = length(random); n > 0; n--)
      name += kPieces[piece(random)];
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST(NameCompareTest, IsATotalOrderOverRandomByteNames) {
  std::vector<std::string> names = randomNames(400, 7);
  // Antisymmetry, and agreement with comparing the keys themselves (the quick paths of
  // compareNames must not change the answer).
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      int c = compareNames(a, b);
      ASSERT_EQ(sign(c), -sign(compareNames(b, a)))
          << testing::PrintToString(a) << " " << testing::PrintToString(b);
      ASSERT_EQ(sign(c), sign(decomposedName(a).compare(decomposedName(b))))
          << testing::PrintToString(a) << " " << testing::PrintToString(b);
      ASSERT_EQ(nameLess(a, b) || nameLess(b, a), a != b);
    }
  }
  // Transitivity: sorted from two different starting orders, the result is the same sequence
  // and every pair in it is in order (a relation that had a cycle would fail one of these).
  std::vector<std::string> forward = names, backward(names.rbegin(), names.rend());
  std::shuffle(forward.begin(), forward.end(), std::mt19937(11));
  std::sort(forward.begin(), forward.end(), nameLess);
  std::sort(backward.begin(), backward.end(), nameLess);
  ASSERT_EQ(forward, backward);
  for (size_t i = 0; i < forward.size(); i++) {
    for (size_t j = i + 1; j < forward.size(); j++) {
      ASSERT_TRUE(nameLess(forward[i], forward[j]))
          << testing::PrintToString(forward[i]) << " " << testing::PrintToString(forward[j]);
      ASSERT_LE(compareNames(forward[i], forward[j]), 0);
    }
  }
}

}  // namespace
}  // namespace tdm
