/*
 * Checks that folder, file, attribute, rename and removal calls work on paths longer than
 * PATH_MAX, and that temporary sibling names are told apart from names a person might choose.
 */
#include "platform/LongPath.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "common/ScratchFolder.h"
#include "platform/CatalogInfo.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileDescriptor.h"
#include "platform/FileOps.h"
#include "platform/ResultCodes.h"
#include "platform/TemporarySibling.h"

namespace tdm {
namespace {

TEST(LongPathTest, ItemsBelowPathMaxCanBeMadeReadAndRenamed) {
  test::ScratchFolder dir;
  std::string path = dir.path();
  std::string level(200, 'd');
  // Each pass adds 201 characters; with a PATH_MAX of 4096 that means 23 levels, ending at well
  // over 4596 characters.
  while (path.size() < PATH_MAX + 500) {
    path += "/" + level;
    ASSERT_EQ(makeFolder(path), kResultNoErr) << path.size();
  }
  std::string file = path + "/file";
  {
    FileDescriptor fd;
    ASSERT_EQ(createExclusiveFile(file, 0644, fd.out()), kResultNoErr);
  }
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfo(file, catinfo::kDefaultRead, &info), kResultNoErr);
  EXPECT_TRUE(info.isRegularFile());
  ASSERT_EQ(xattr::set(file, "user.test", "v", 1), 0);
  std::string value;
  ASSERT_EQ(xattr::readValue(file, "user.test", &value), 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(renameItem(file, path + "/renamed", true), kResultNoErr);
  // Once renamed, the old path no longer exists, whatever flags are asked for.
  EXPECT_EQ(readCatalogInfo(file, 0, &info), kResultFileNotFound);
  // Removing the first level takes the whole deep tree with it.
  EXPECT_EQ(removeItemTree(dir / level), kResultNoErr);
}

TEST(TemporarySiblingTest, NamesAreRecognised) {
  std::string a = makeTemporarySiblingName(), b = makeTemporarySiblingName();
  EXPECT_NE(a, b);
  // A parts sibling name depends only on the name it is made for: the same input gives the same
  // name, and a different input a different one.
  EXPECT_EQ(partsSiblingName("file.dmg"), partsSiblingName("file.dmg"));
  EXPECT_NE(partsSiblingName("file.dmg"), partsSiblingName("file2.dmg"));
  for (const std::string& name : {a, partsSiblingName("x")})
    EXPECT_TRUE(isTemporarySiblingName(name)) << name;
  // The shapes of atomic rewrites: a bare one and a hidden document's.
  for (const char* name : {".tdm-tmp-a1b2c3d4e5f6", ".notes.kwzscript.tdm-tmp-a1b2c3d4e5f6"})
    EXPECT_TRUE(isTemporarySiblingName(name)) << name;
  // Names a person may give: only the exact shapes count.
  for (const char* name :
       {".tdm-tmp-", ".tdm-tmp", "tdm-tmp-x", "file", "", ".tdm-tmp-notes", ".tdm-tmp-x1y2",
        "my.tdm-tmp-a1b2c3d4e5f6", ".tdm-tmp-a1b2c3d4e5f6.txt", ".tdm-tmp-part-notes",
        ".tdm-tmp-A1B2C3D4E5F6", ".tdm-tmp-part-0123456789ABCDEF", ".report.tdm-tmp-x1y2"})
    EXPECT_FALSE(isTemporarySiblingName(name)) << name;
}

}  // namespace
}  // namespace tdm
