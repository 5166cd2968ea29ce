// A backup whose source is a saved search: the found files, flat, with their metadata.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ControllerTestParts.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "support/KWRScript.h"
#include "support/KWRSpotlightSmartFolderFileSystemObject.h"

namespace controller_test {
namespace {

namespace fs = std::filesystem;
using tdm::test::ScratchFolder;

std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

void runOnce(const std::shared_ptr<KWRScript>& script) {
  ControllerRun run(script);
  run.start();
  run.join();
  EXPECT_TRUE(run.record.sentErrors.empty());
  EXPECT_EQ(run.record.finished, 1);
}

TEST(SearchBackupTest, CopiesExactlyTheFoundFilesFlatAndOnlyNewOnesAgain) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  // The destination lies inside the searched folder: a search never finds its own copies.
  dir.folder("home");
  dir.folder("home/a");
  dir.folder("home/b");
  dir.folder("home/dest");
  dir.file("home/a/report.pdf", "newer");
  dir.file("home/b/report.pdf", "older");
  dir.file("home/a/notes.txt", "not found");
  dir.setModificationTime("home/a/report.pdf", 1700000000, 123456789);
  dir.setModificationTime("home/b/report.pdf", 1600000000);
  ASSERT_EQ(chmod((dir / "home/b/report.pdf").c_str(), 0640), 0);

  auto search = std::make_shared<KWRSpotlightSmartFolderFileSystemObject>(
      "kMDItemFSName == \"*.pdf\"c", std::vector<std::string>{dir / "home"});
  auto script = backupScript(dir / "s.kwzscript", {}, dir / "home/dest");
  script->setSources({search});
  ASSERT_TRUE(script->synchronize());
  runOnce(script);

  const std::string flat = dir / "home/dest/Spotlight";
  EXPECT_EQ(namesIn(flat), (std::set<std::string>{"report.pdf", "report (2).pdf"}));
  EXPECT_EQ(contentOf(flat + "/report.pdf"), "newer");
  EXPECT_EQ(contentOf(flat + "/report (2).pdf"), "older");
  struct stat copy = statOf(flat + "/report.pdf");
  EXPECT_EQ(copy.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(statOf(flat + "/report (2).pdf").st_mode & 07777, 0640u);

  dir.folder("home/c");
  dir.file("home/c/new.PDF", "new");
  dir.file("home/c/new.txt", "not found either");
  ino_t before = copy.st_ino;
  ino_t renamedBefore = statOf(flat + "/report (2).pdf").st_ino;
  runOnce(script);
  EXPECT_EQ(namesIn(flat), (std::set<std::string>{"report.pdf", "report (2).pdf", "new.PDF"}));
  // The files copied before are left as they are: only the new one was copied.
  EXPECT_EQ(statOf(flat + "/report.pdf").st_ino, before);
  EXPECT_EQ(statOf(flat + "/report (2).pdf").st_ino, renamedBefore);
}

// A search that cannot run is reported as a listing failure of the source, and a deleting
// backup then keeps the copies it made before rather than taking the files for gone.
TEST(SearchBackupTest, ASearchThatCannotRunIsReportedAndDeletesNothing) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  dir.file("src/kept.pdf", "k");
  auto script = backupScript(dir / "s.kwzscript", {}, dir / "dest");
  auto searchFor = [&](const std::string& query) {
    script->setSources({std::make_shared<KWRSpotlightSmartFolderFileSystemObject>(
        query, std::vector<std::string>{dir / "src"})});
    ASSERT_TRUE(script->synchronize());
  };
  searchFor("name == \"*.pdf\"");
  runOnce(script);
  ASSERT_EQ(contentOf(dir / "dest/Spotlight/kept.pdf"), "k");

  searchFor("name == ");
  ControllerRun run(script);
  run.start();
  run.join();
  std::vector<int> errors;
  for (const auto& [action, error] : run.record.copies) {
    if (error != 0) errors.push_back(error);
  }
  EXPECT_EQ(errors, std::vector<int>{12001});
  EXPECT_EQ(contentOf(dir / "dest/Spotlight/kept.pdf"), "k");
}

}  // namespace
}  // namespace controller_test
