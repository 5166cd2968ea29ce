// Folders that list the same names in different orders (tmpfs lists the newest entry first, a
// small ext4 folder the oldest) must be paired item by item: with names that are not valid
// UTF-8, canonically equivalent spellings and the Kelvin sign beside "K", a comparison of two
// identical trees plans nothing, whatever the strategy and whichever order each side lists in.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PreflightTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRFSObjectInfo.h"

namespace preflight_test {
namespace {

using tdm::test::ScratchFolder;

const std::vector<std::string>& trickyNames() {
  static const std::vector<std::string> names = {
      "\xC3\xA9",   // é precomposed
      "e\xCC\x81",  // é decomposed: another item in the same folder
      "f",          // between é and an invalid name by code points
      "\x80x",      // not UTF-8
      "caf\xE9-\xC3\xA9t\xC3\xA9.txt",
      "cafe",
      "K",
      "\xE2\x84\xAA",  // the Kelvin sign, canonically "K"
      "\xFF",
      "a\xCC\x81\xCC\xA7",  // marks that the decomposition reorders
      "\xED\xB2\x80",       // a surrogate's bytes, not UTF-8 either
      "z",
  };
  return names;
}

// The names in the raw order the folder lists them.
std::vector<std::string> listingOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A folder with the tricky names as files and as a subfolder holding them again, created in the
// given order, every date set to `seconds`.
void makeTree(ScratchFolder& dir, const std::string& root, bool reversed, int64_t seconds) {
  std::vector<std::string> names = trickyNames();
  if (reversed) std::reverse(names.begin(), names.end());
  dir.folder(root);
  dir.folder(root + "/sub");
  for (const std::string& name : names) {
    dir.file(root + "/" + name, "content of " + name);
    dir.file(root + "/sub/" + name, name);
    dir.setModificationTime(root + "/" + name, seconds);
    dir.setModificationTime(root + "/sub/" + name, seconds);
  }
  dir.setModificationTime(root + "/sub", 1600000000);
  dir.setModificationTime(root, 1600000000);
}

// The items of the published actions that were paired with an item of another name (the
// roots apart): the restoring strategy overwrites every pair, and must overwrite each item with
// its own source.
std::vector<std::string> mispaired(const PreflightRun& run) {
  std::vector<std::string> found;
  for (KWRObjectAction* action : run.publishedActions()) {
    KWRFSObjectInfo* left = action->getInfoLeft();
    KWRFSObjectInfo* right = action->getInfoRight();
    if (left == nullptr || right == nullptr || left->isDirectory()) continue;
    if (right->isDirectory()) right = nullptr;  // a copy into a folder
    if (right != nullptr && left->name() != right->name())
      found.push_back(testing::PrintToString(left->name()) + " onto " +
                      testing::PrintToString(right->name()));
  }
  return found;
}

// What a strategy plans for two identical trees: the restoring one overwrites every file and
// sets the folders' dates again, the others nothing.
std::string plannedForIdenticalTrees(Strategy strategy, const std::string& destinationRoot) {
  if (strategy != Strategy::Restore) return "";
  std::string files;
  for (size_t i = 0; i < trickyNames().size(); i++)
    files += "overwrite ";
  return files + "info:" + destinationRoot + " " + files + "info:sub";
}

TEST(PreflightNameOrderTest, IdenticalTreesListedInDifferentOrdersPlanNothing) {
  ScratchFolder dir;
  dir.folder("tmpfs");
  ASSERT_TRUE(dir.mount("tmpfs", "tmpfs", "tmpfs", "size=4m"));
  struct Case {
    const char* what;
    std::string source, destination;
    bool reversedDestination;
    int64_t destinationTime;  // the source's files are dated 1600000000
    std::vector<Strategy> strategies;
  };
  const std::vector<Strategy> all(std::begin(kStrategies), std::end(kStrategies));
  const Case cases[] = {
      {"destination on tmpfs", "source", "tmpfs/same", false, 1600000000, all},
      {"both on tmpfs, created in opposite orders", "tmpfs/source", "tmpfs/reversed", true,
       1600000000, all},
      // The strategies that never overwrite a newer destination item.
      {"newer destination on tmpfs",
       "source",
       "tmpfs/newer",
       false,
       1700000000,
       {Strategy::Backup, Strategy::BackupDeleting}},
  };
  makeTree(dir, "source", false, 1600000000);
  makeTree(dir, "tmpfs/source", false, 1600000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeTree(dir, c.destination, c.reversedDestination, c.destinationTime);
    // The fixture is only worth something when the two sides list differently.
    ASSERT_NE(listingOrder(dir / c.source), listingOrder(dir / c.destination));
    std::string destinationRoot = c.destination.substr(c.destination.rfind('/') + 1);
    for (Strategy strategy : c.strategies) {
      SCOPED_TRACE(strategyName(strategy));
      PreflightRun run;
      ASSERT_EQ(run.compare(strategy, dir / c.source, dir / c.destination), 0);
      EXPECT_EQ(run.published(), plannedForIdenticalTrees(strategy, destinationRoot));
      EXPECT_EQ(mispaired(run), std::vector<std::string>{});
    }
  }
}

// "K" and the Kelvin sign are canonically one name, but two items of one folder: the source's
// "K" must not be paired with the destination's Kelvin sign (and written over it) because
// the destination lacks a "K".
TEST(PreflightNameOrderTest, AnAsciiNameAndItsEquivalentInOneFolderAreTwoItems) {
  ScratchFolder dir;
  const std::string kelvin = "\xE2\x84\xAA";
  for (std::string root : {"source", "destination"}) {
    dir.folder(root);
    dir.file(root + "/" + kelvin, "kelvin");
    dir.setModificationTime(root + "/" + kelvin, 1600000000);
  }
  dir.file("source/K", "the letter");
  dir.setModificationTime("source/K", 1600000000);
  dir.setModificationTime("source", 1600000000);
  dir.setModificationTime("destination", 1600000000);
  for (Strategy strategy : kStrategies) {
    SCOPED_TRACE(strategyName(strategy));
    PreflightRun run;
    ASSERT_EQ(run.compare(strategy, dir / "source", dir / "destination"), 0);
    // The copy, then the folder's dates, which the copy changes (and the restoring strategy's
    // overwrite of the Kelvin sign by its own source).
    EXPECT_EQ(run.published(), strategy == Strategy::Restore ? "copy overwrite info:destination"
                                                             : "copy info:destination");
    EXPECT_EQ(mispaired(run), std::vector<std::string>{});
    EXPECT_EQ(run.publishedActions().at(0)->getInfoLeft()->name(), "K");
  }
}

}  // namespace
}  // namespace preflight_test
