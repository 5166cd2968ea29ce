/*
 * Runs the built tidemark program in a scratch folder and checks three things. Search previews
 * matching files with the names their copies would take. Bad queries and bad scopes give different
 * exit codes. "script new" turns a search into a backup script whose saved source can be read
 * back. Each run is a separate process, judged only by its exit status, standard output and
 * standard error.
 */
#include "cli/SearchCommand.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "support/KWRScript.h"
#include "support/KWRSpotlightSmartFolderFileSystemObject.h"

namespace {

using tdm::test::ScratchFolder;

// Every run starts in the given folder, so relative --scope, --dest and -o values land inside the
// scratch tree.
tdm::test::ProgramResult runTidemark(const std::string& folder,
                                     const std::vector<std::string>& args) {
  return tdm::test::runProgram(tdm::test::builtProgram("bin/tidemark"), args,
                               {.folder = folder, .environment = {}});
}

TEST(SearchCommandTest, PreviewsTheFoundFilesAndMakesABackupOfTheSearch) {
  ScratchFolder dir;
  dir.folder("home");
  dir.folder("home/a");
  dir.folder("home/b");
  dir.folder("dest");
  dir.file("home/a/Report.pdf", "1");
  dir.file("home/b/Report.pdf", "2");
  dir.file("home/b/notes.txt", "3");
  dir.setModificationTime("home/a/Report.pdf", 1700000000);
  dir.setModificationTime("home/b/Report.pdf", 1600000000);

  // The pattern is upper case with a trailing c, yet both lower-case .pdf files are expected and
  // notes.txt is not. "Report (2).pdf" comes before "Report.pdf" because a space byte is lower
  // than a dot.
  auto found = runTidemark(dir.path(), {"search", "name == \"*.PDF\"c", "--scope", "home"});
  ASSERT_EQ(found.status, 0) << found.err;
  // Sorted by the names the copies take; the older file found second is renamed.
  EXPECT_EQ(found.out, dir / "home/b/Report.pdf" + "  (copied as \"Report (2).pdf\")\n" +
                           dir / "home/a/Report.pdf\n");

  // The query is 14 characters and ends after &&, so position 15 is the first character past its
  // end. Syntax errors exit 2, while an unknown scope exits 1 and names the folder.
  auto bad = runTidemark(dir.path(), {"search", "name == \"x\" &&", "--scope", "home"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("at character 15"), std::string::npos) << bad.err;
  auto missing = runTidemark(dir.path(), {"search", "name == \"x\"", "--scope", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;

  auto made = runTidemark(
      dir.path(), {"script", "new", "--kind", "backup", "--search", "name == \"*.pdf\"", "--scope",
                   "home", "--keep-latest-only", "--dest", "dest", "-o", "s.kwzscript"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Reading the written file back checks what was saved, not only the exit status.
  auto script = KWRScript::scriptWithPath(dir / "s.kwzscript");
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(script->sources().size(), 1u);
  auto search =
      std::dynamic_pointer_cast<KWRSpotlightSmartFolderFileSystemObject>(script->sources()[0]);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->fixedPredicateString(), "name == \"*.pdf\"");
  // The relative scope "home" is stored as the absolute path inside the scratch folder.
  EXPECT_EQ(search->sources(), std::vector<std::string>{dir / "home"});
  EXPECT_TRUE(search->copyOnlyTheLatestFileWhenConflicts());

  // Each case misuses script new and must exit 2 with a message containing the given words. "size
  // >" fails at character 7, one past its 6 characters.
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--kind", "sync", "--search", "size > 1", "--scope", "home"}, "backup scripts only"},
      {{"--kind", "backup", "--search", "size >", "--scope", "home"}, "at character 7"},
      {{"--kind", "backup", "--search", "size > 1"}, "go together"},
      {{"--kind", "backup", "--source", "home", "--keep-latest-only"}, "goes with --search"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"script", "new"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Every case gets the same destination and output, so only the listed options differ.
    args.insert(args.end(), {"--dest", "dest", "-o", "t.kwzscript"});
    auto result = runTidemark(dir.path(), args);
    EXPECT_EQ(result.status, 2) << c.mentions;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
  }
}

}  // namespace
