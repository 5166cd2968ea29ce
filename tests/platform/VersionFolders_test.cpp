/*
 * Tests version folder names, rotation plans, listing and size measurement. versionFolderName
 * turns a time into a 19-character name without ':' or '/', and versionFolderDate reads it back in
 * the same time zone. planVersionRotation takes how many versions exist and how many to keep and
 * returns how many to delete and which to reuse. listVersionFolders keeps only folders holding the
 * marker file and orders them, and measureVersions sizes each one, counting shared hard-linked
 * data only once.
 */
#include "platform/VersionFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/ScratchFolder.h"

namespace tdm {
namespace {

TEST(VersionFoldersTest, NamesSortAsTheirDatesAndReadBack) {
  setenv("TZ", "Europe/Paris", 1);
  // A fixed zone makes the local-time conversion the same on every machine; it is unset again at
  // the end.
  tzset();
  std::time_t when = 1797000000;  // a winter date
  std::string name = versionFolderName(when);
  EXPECT_EQ(name.size(), 19u);
  EXPECT_EQ(name.find_first_of(":/"), std::string::npos);
  EXPECT_EQ(versionFolderDate(name), when);
  // Order is checked across a second, a minute boundary and forty days, comparing the names as
  // plain strings.
  EXPECT_LT(versionFolderName(when), versionFolderName(when + 1));
  EXPECT_LT(versionFolderName(when + 59), versionFolderName(when + 60));
  EXPECT_LT(versionFolderName(when), versionFolderName(when + 86400 * 40));
  // Each string differs from the accepted pattern in one spot: colons, month 13, an underscore, a
  // one-digit second, a letter in the year. Empty text and a plain word are refused too.
  for (const char* other : {"2026-12-16 20:40:12", "2026-13-16 20-40-12", "2026-12-16_20-40-12",
                            "2026-12-16 20-40-1", "x026-12-16 20-40-12", "", "Backup"}) {
    EXPECT_FALSE(versionFolderDate(other).has_value()) << other;
  }
  unsetenv("TZ");
  tzset();
}

TEST(VersionFoldersTest, RotationDeletesTheOldestAndReusesTheNext) {
  struct Case {
    size_t count;
    int64_t keep;
    size_t deleted;
    std::optional<size_t> reused;
  };
  // Traced for {5, 3}: of five versions kept at three, the two oldest are deleted and the one at
  // index 2 is reused. At exactly the limit nothing is deleted and index 0 is reused, below it
  // nothing is reused, and a keep of 0 plans nothing.
  for (const Case& c : {Case{0, 3, 0, std::nullopt}, Case{2, 3, 0, std::nullopt}, Case{3, 3, 0, 0},
                        Case{5, 3, 2, 2}, Case{1, 1, 0, 0}, Case{4, 0, 0, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.count) + " kept " + std::to_string(c.keep));
    VersionRotation plan = planVersionRotation(c.count, c.keep);
    EXPECT_EQ(plan.deleted, c.deleted);
    EXPECT_EQ(plan.reused, c.reused);
  }
}

// Only marked folders are versions; those named otherwise sort by their modification time, and
// the size a version newly used leaves out what it shares with the one before.
TEST(VersionFoldersTest, ListingAndUsage) {
  test::ScratchFolder dir;
  auto version = [&](const std::string& name) {
    dir.folder(name);
    dir.file(name + "/" + kVersionMarkerName);
  };
  version("2026-01-02 10-00-00");
  version("2026-01-01 10-00-00");
  version("manual");
  // A modification time of 0 puts "manual" ahead of the dated versions.
  dir.setModificationTime("manual", 0);
  dir.folder("2026-01-03 10-00-00");  // no marker
  dir.file("2026-01-04 10-00-00");    // a file, marker or not
  std::string shared = dir.file("2026-01-01 10-00-00/shared", std::string(10000, 's'));
  // A hard link, so both versions name the same 10000 bytes.
  ASSERT_EQ(link(shared.c_str(), (dir / "2026-01-02 10-00-00/shared").c_str()), 0);
  dir.file("2026-01-02 10-00-00/own", std::string(20000, 'o'));

  std::vector<VersionFolder> versions;
  ASSERT_EQ(listVersionFolders(dir.path(), &versions), 0);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].name, "manual");
  EXPECT_FALSE(versions[0].namedByDate);
  EXPECT_EQ(versions[1].name, "2026-01-01 10-00-00");
  EXPECT_EQ(versions[2].name, "2026-01-02 10-00-00");

  std::vector<int32_t> errors;
  std::vector<VersionUsage> usage = measureVersions(dir.path(), versions, &errors);
  EXPECT_EQ(errors, std::vector<int32_t>(3, 0));
  // The marker adds no bytes: version 1 is the shared file alone, and version 2 holds 10000 +
  // 20000.
  EXPECT_EQ(usage[1].apparentBytes, 10000u);
  EXPECT_EQ(usage[2].apparentBytes, 30000u);
  EXPECT_EQ(usage[2].files, 3u);  // the marker too
  // Only the 20000 own bytes (plus the folder's overhead) are new; the shared file is counted
  // under the earlier version.
  EXPECT_GE(usage[2].newBytes, 20000u);
  EXPECT_LT(usage[2].newBytes, 30000u) << "the shared file is the earlier version's";
}

}  // namespace
}  // namespace tdm
