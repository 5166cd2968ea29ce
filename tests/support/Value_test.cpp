#include "support/Value.h"

#include <gtest/gtest.h>

namespace tdm {
namespace {

TEST(ValueTest, AccessorsConvertNumbersAndFallBackOnOtherTypes) {
  EXPECT_EQ(Value(3.9).asInt(), 3);
  EXPECT_EQ(Value(true).asInt(), 1);
  EXPECT_DOUBLE_EQ(Value(2).asDouble(), 2.0);
  EXPECT_TRUE(Value(5).asBool());
  EXPECT_TRUE(Value("YES").asBool());
  EXPECT_EQ(Value("text").asInt(7), 7);
  EXPECT_EQ(Value(1).asString(), "");
  EXPECT_EQ(Value().asString("fallback"), "fallback");
  EXPECT_TRUE(Value(1)["key"].isNull());
  EXPECT_TRUE(Value(Array{1}).at(5).isNull());
}

TEST(ValueTest, CopiesShareUntilWritten) {
  Value a = Dictionary{{"x", 1}};
  Value b = a;
  b.mutableDictionary().set("x", 2);
  EXPECT_EQ(a["x"].asInt(), 1);
  EXPECT_EQ(b["x"].asInt(), 2);
  Value list = Array{1, 2};
  Value other = list;
  other.mutableArray().push_back(3);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(other.size(), 3u);
}

TEST(ValueTest, EqualityIsDeepTypedAndIgnoresKeyOrder) {
  Value a = Dictionary{{"a", 1}, {"b", Array{"x", Data{"y"}}}};
  Value b = Dictionary{{"b", Array{"x", Data{"y"}}}, {"a", 1}};
  EXPECT_EQ(a, b);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value("y"), Value(Data{"y"}));
  EXPECT_NE(a, Value(Dictionary{{"a", 1}}));
}

TEST(ValueTest, LargeDictionariesKeepOrderAndFindEveryKey) {
  Dictionary d;
  for (int i = 0; i < 100; i++)
    d.set("key" + std::to_string(99 - i), i);
  d.set("key50", -1);  // replacing keeps the position
  d.remove("key10");
  EXPECT_EQ(d.size(), 99u);
  EXPECT_EQ(d.entries()[0].first, "key99");
  EXPECT_EQ(d.get("key50").asInt(), -1);
  EXPECT_EQ(d.entries()[49].first, "key50");
  EXPECT_FALSE(d.has("key10"));
  for (int i = 0; i < 100; i++) {
    if (i == 10) continue;
    EXPECT_TRUE(d.has("key" + std::to_string(i))) << i;
  }
}

TEST(ValueTest, DebugStringIsReadable) {
  Value v = Dictionary{{"name", "a\"b"}, {"n", Array{1, true}}};
  EXPECT_EQ(v.debugString(),
            "{\n  \"name\" = \"a\\\"b\";\n  \"n\" = [\n    1,\n    true,\n  ];\n}");
}

}  // namespace
}  // namespace tdm
