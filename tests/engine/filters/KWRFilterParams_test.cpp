/*
 * Checks KWRFilterParams in two steps. initial() fills its flags and bit masks from whether the
 * caller is root, the script's uid and two further flags. copyPropertyListValue() then turns the
 * struct into a dictionary, and the second test pins that dictionary's key order and value types,
 * along with an extra key holding the process's effective uid.
 */
#include "engine/filters/KWRFilterParams.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(KWRFilterParamsTest, InitialValuesDependOnWhoRuns) {
  // The first argument false means not root. The masks are compared as whole numbers, so any
  // change to a single bit of the defaults shows up here.
  KWRFilterParams user = KWRFilterParams::initial(false, 501, true, false);
  EXPECT_TRUE(user.disablePermissionsDetection);
  EXPECT_EQ(user.whichInfoToWrite, 0xDBF7u);
  EXPECT_EQ(user.whichInfoToRead, 0x8DFF7u);
  EXPECT_FALSE(user.enableSNL);  // installed but not asked for
  EXPECT_EQ(user.script_uid, 501u);

  // Run as root with both further flags set, permission detection stays on and the write mask
  // widens to the value the user gets only for reading.
  KWRFilterParams root = KWRFilterParams::initial(true, 0, true, true);
  EXPECT_FALSE(root.disablePermissionsDetection);
  EXPECT_EQ(root.whichInfoToWrite, 0x8DFF7u);
  EXPECT_TRUE(root.enableSNL);
  EXPECT_TRUE(root.enableACLSupport);
  EXPECT_TRUE(root.onSourceVolume);
  EXPECT_FALSE(root.caseSensitive);
}

TEST(KWRFilterParamsTest, PropertyListHasTheFieldsInOrderAndTheCurrentEffectiveUser) {
  KWRFilterParams params = KWRFilterParams::initial(true, 77, false, false);
  params.casePreserving = 5;  // any non-zero byte is true
  tdm::Dictionary plist = params.copyPropertyListValue();
  std::vector<std::string> keys;
  for (const auto& [key, value] : plist)
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "whichInfoToRead", "whichInfoToWrite", "onSourceVolume", "containerChanged",
                      "wantName", "enableSNL", "disablePermissionsDetection", "script_uid",
                      "disableFinderInfoDetection", "enableACLSupport", "supportsLongsFileName",
                      "supports2TBFiles", "parentModDateChange", "ancestorModDateChange",
                      "supportsSymlinks", "caseSensitive", "casePreserving", "euid"}));
  // 581623 is 0x8DFF7 in decimal, the same read mask the first test expects.
  EXPECT_EQ(plist.get("whichInfoToRead").asInt(), 581623);
  EXPECT_TRUE(plist.get("casePreserving").isBool());
  EXPECT_TRUE(plist.get("casePreserving").asBool());
  EXPECT_EQ(plist.get("script_uid").asInt(), 77);
  // euid is not a field of the struct: it is read from geteuid() when the list is made, so it can
  // differ from script_uid, which is 77 here.
  EXPECT_EQ(plist.get("euid").asInt(), static_cast<int64_t>(geteuid()));
}

}  // namespace
