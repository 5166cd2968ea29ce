/*
 * Tests the backup script controller, mostly through whole runs. It checks which comparison the
 * deletion and overwrite options choose, that each plain strategy leaves the destination as
 * expected, and where sources land. It also checks that moving deletes only copied sources, that
 * taking over another script's destination needs a clear answer, and that unsupported destinations
 * fail with an error naming the feature. Most tests save a script with backupScript, run it with
 * ControllerRun, answer alerts from the test thread through waitForAlert, then read the RunRecord
 * and the files on disk.
 */
#include "engine/run/KWRBackupScriptController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <typeinfo>

#include "ControllerTestParts.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflight.h"
#include "engine/compare/KWRPreflightFSBackup.h"
#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"
#include "engine/compare/KWRPreflightFSClone.h"
#include "engine/compare/KWRPreflightFSCloneWithoutDeletingDest.h"
#include "engine/compare/TreePair.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/run/KWRCopyScriptController.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRScript.h"

namespace controller_test {
namespace {

namespace fs = std::filesystem;
using tdm::test::ScratchFolder;

// Reads the whole file as a string; a file that does not exist gives an empty string, so a missing
// copy fails the comparison instead of throwing.
std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BackupScriptControllerTest, TheComparisonFollowsTheDeletionAndOverwriteOptions) {
  ScratchFolder dir;
  dir.folder("a");
  dir.folder("dest");
  auto script = backupScript(dir / "s.kwzscript", {dir / "a"}, dir / "dest");
  struct Case {
    bool keep;
    bool overwrite;
    const std::type_info& strategy;
  };
  // One script is changed per case, while the controller and filters are built anew, so each
  // prepare sees only that case's options.
  for (const Case& c : {Case{true, true, typeid(KWRPreflightFSCloneWithoutDeletingDest)},
                        Case{true, false, typeid(KWRPreflightFSBackup)},
                        Case{false, true, typeid(KWRPreflightFSClone)},
                        Case{false, false, typeid(KWRPreflightFSBackupDeletingInDest)}}) {
    SCOPED_TRACE(std::string(c.keep ? "keep" : "delete") + (c.overwrite ? " overwrite" : ""));
    script->setDoNotDeleteAnything(c.keep);
    KWRBackupOptions options = script->backupOptions();
    options.setOverwriteDestination(c.overwrite);
    script->setBackupOptions(options);
    KWRBackupScriptController controller(script, false, KWRReasonUserInterface);
    KWRUtilFilterController filters(script);
    controller.setFilterController(&filters);
    std::deque<KWRPreflight*> queue;
    // prepare pushes one comparison onto the queue, and the test deletes it after checking its
    // dynamic type.
    controller.prepare(&queue);
    ASSERT_EQ(queue.size(), 1u);
    const KWRPreflight& strategy = *queue[0];
    EXPECT_TRUE(typeid(strategy) == c.strategy) << typeid(strategy).name();
    delete queue[0];
  }
}

// A whole run per plain strategy over a generated tree: rsync finds the destination equal to the
// source but for what the strategy keeps on purpose.
TEST(BackupScriptControllerTest, EachPlainBackupLeavesTheDestinationAsItsStrategySays) {
  using preflight_test::Strategy;
  tdm::test::TempRoot root;
  preflight_test::TreePair pair;
  struct Case {
    Strategy strategy;
    bool keep;
    bool overwrite;
  };
  for (const Case& c :
       {Case{Strategy::Backup, true, false}, Case{Strategy::BackupDeleting, false, false},
        Case{Strategy::CloneKeeping, true, true}, Case{Strategy::Clone, false, true}}) {
    SCOPED_TRACE(preflight_test::strategyName(c.strategy));
    // Each strategy gets its own destination, filled from the pristine tree by rsync, so every
    // case starts from the same content. The trailing slash copies the tree's contents rather than
    // the folder itself.
    std::string destination =
        pair.root() / (std::string("destination-") + preflight_test::strategyName(c.strategy));
    ASSERT_EQ(tdm::test::runProgram({"rsync", "-aHAX", pair.pristine() + "/", destination}), 0);
    auto script = backupScript(pair.root() / "s.kwzscript", {pair.source()}, destination);
    script->setDoNotDeleteAnything(c.keep);
    KWRBackupOptions options = script->backupOptions();
    options.setBackupToDestinationRoot(true);
    options.setOverwriteDestination(c.overwrite);
    script->setBackupOptions(options);
    ASSERT_TRUE(script->synchronize());
    std::set<std::string> failed;
    {
      ControllerRun run(script);
      run.start();
      run.join();
      EXPECT_TRUE(run.record.sentErrors.empty());
      EXPECT_EQ(run.record.finished, 1);
      for (const auto& [action, error] : run.record.copies) {
        if (error == 0) continue;
        std::string right = action->copyPropertyListValue().get("rightURL").asString();
        // The path is cut after the destination and its slash. For destination D and a right URL
        // ending in D/x/y, the entry is the description, then x/y, then the error number.
        failed.insert(preflight_test::describe(action) + " " +
                      right.substr(right.find(destination) + destination.size() + 1) + " " +
                      std::to_string(error));
      }
    }
    EXPECT_EQ(failed, preflight_test::failuresOfStrategy(pair, c.strategy));
    bool deleting = preflight_test::strategyDeletes(c.strategy);
    std::set<std::string> kept = preflight_test::keptByStrategy(pair, c.strategy);
    // The file naming the script that owns the destination is the run's own; writing it
    // after the copy may change the date of the destination's root.
    if (deleting) kept.insert(".TDMBackupScript");
    std::set<std::string> reported =
        preflight_test::differences(pair.source(), destination, deleting);
    std::set<std::string> paths = preflight_test::pathsOf(reported);
    // The destination root itself is never compared, whatever the strategy.
    paths.erase(".");
    // On a mismatch, every reported difference is printed, one per line.
    EXPECT_EQ(paths, kept) << [&] {
      std::string all;
      for (const std::string& entry : reported)
        all += entry + "\n";
      return all;
    }();
  }
}

TEST(BackupScriptControllerTest, EachSourceGoesIntoAFolderOfItsNameUnlessBackedUpToTheRoot) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("one");
  dir.folder("one/sub");
  dir.file("one/sub/x", "x");
  dir.folder("two");
  dir.file("two/y", "y");
  dir.folder("dest");
  dir.file("dest/other", "kept");
  // Two sources without backup-to-root: each goes into a folder named after it under dest, and the
  // unrelated dest/other survives.
  auto script = backupScript(dir / "s.kwzscript", {dir / "one", dir / "two"}, dir / "dest");
  {
    ControllerRun run(script);
    run.start();
    run.join();
    EXPECT_TRUE(run.record.sentErrors.empty());
    EXPECT_EQ(run.record.finished, 1);
  }
  EXPECT_EQ(contentOf(dir / "dest/one/sub/x"), "x");
  EXPECT_EQ(contentOf(dir / "dest/two/y"), "y");
  // Items beside the sources' folders belong to nothing the script compares.
  EXPECT_EQ(contentOf(dir / "dest/other"), "kept");
  // The script that owns the destination is written at its root.
  EXPECT_TRUE(fs::exists(dir / "dest/.TDMBackupScript"));

  KWRBackupOptions options = script->backupOptions();
  options.setBackupToDestinationRoot(true);
  script->setBackupOptions(options);
  // The second run backs up only two, straight to dest's root, so the folder one left by the first
  // run belongs to no source there.
  script->setSources({KWRLocalFileSystemObject::withPath(dir / "two")});
  ASSERT_TRUE(script->synchronize());
  {
    ControllerRun run(script);
    run.start();
    // Backing up to the root of a destination that holds other things deletes them: the
    // person is asked first.
    if (auto alert = waitForAlert(30000)) alert->setResult(0);
    run.join();
    EXPECT_EQ(run.record.finished, 1);
  }
  // With the question answered 0, the root now mirrors two: y sits at the root and the first run's
  // folder one is gone.
  EXPECT_EQ(contentOf(dir / "dest/y"), "y");
  EXPECT_FALSE(fs::exists(dir / "dest/one"));
}

TEST(BackupScriptControllerTest, MovingItemsDeletesOnlyTheSourcesThatWereCopied) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.file("src/a", "a");
  dir.folder("src/dir");
  dir.file("src/dir/c", "c");
  dir.folder("src/keep");
  dir.file("src/keep/d", "d");
  dir.folder("dest");
  // A file cannot replace a folder that holds items when nothing may be deleted: the copy of
  // d fails.
  dir.folder("dest/keep");
  dir.folder("dest/keep/d");
  dir.file("dest/keep/d/inside", "i");
  auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
  // Nothing may be deleted in the destination, which makes the copy of d fail, while moving still
  // deletes the copied sources.
  script->setDoNotDeleteAnything(true);
  KWRBackupOptions options = script->backupOptions();
  options.setBackupToDestinationRoot(true);
  options.setDeleteSucessfullyCopiedItems(true);
  script->setBackupOptions(options);
  ASSERT_TRUE(script->synchronize());
  {
    ControllerRun run(script);
    run.start();
    run.join();
    EXPECT_EQ(run.record.finished, 1);
    bool copyFailed = false;
    // The failure is found among the reported copies by the left item's name d and a nonzero error
    // number.
    for (const auto& [action, error] : run.record.copies) {
      if (action->getInfoLeft() && action->getInfoLeft()->name() == "d" && error != 0) {
        copyFailed = true;
      }
    }
    EXPECT_TRUE(copyFailed);
  }
  EXPECT_EQ(contentOf(dir / "dest/a"), "a");
  EXPECT_EQ(contentOf(dir / "dest/dir/c"), "c");
  // a and all of dir were copied, so they leave the source. d failed, so src/keep/d stays and the
  // folder in its way at dest/keep/d is untouched.
  EXPECT_FALSE(fs::exists(dir / "src/a"));
  EXPECT_FALSE(fs::exists(dir / "src/dir"));
  EXPECT_EQ(contentOf(dir / "src/keep/d"), "d");
  EXPECT_EQ(contentOf(dir / "dest/keep/d/inside"), "i");
  // The source itself stays, so that the script can run again.
  EXPECT_TRUE(fs::is_directory(dir / "src"));
}

// Another script's backup is taken over only on a clear "continue"; no answer keeps it.
TEST(BackupScriptControllerTest, AnotherScriptsBackupIsTakenOverOnlyWhenThePersonSaysSo) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.file("src/mine", "m");
  dir.folder("theirs");
  struct Case {
    std::string name;
    bool toRoot;
    std::optional<KWRAlertResult> answer;  // none: no question expected
    bool takenOver;
  };
  // Answer 1 continues and takes over, 0 stops, and a timeout keeps the other owner. Sources in
  // their own folders need no question at all.
  for (const Case& c : {Case{"continue", true, 1, true}, Case{"stop", true, 0, false},
                        Case{"no answer", true, KWRAlertResultTimedOut, false},
                        Case{"own folder", false, std::nullopt, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh dest whose owner file names the script theirs.
    fs::remove_all(dir / "dest");
    dir.folder("dest");
    dir.file("dest/theirs", "t");
    auto other = backupScript(dir / "dest/.TDMBackupScript", {dir / "theirs"}, dir / "dest");
    other->setName("theirs");
    ASSERT_TRUE(other->synchronize());
    auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
    script->setName("mine");
    KWRBackupOptions options = script->backupOptions();
    options.setBackupToDestinationRoot(c.toRoot);
    script->setBackupOptions(options);
    ASSERT_TRUE(script->synchronize());
    ControllerRun run(script);
    run.start();
    if (c.answer) {
      auto alert = waitForAlert(30015);
      ASSERT_NE(alert, nullptr);
      // The question must still have more than 50 seconds to run when it is found.
      EXPECT_GT(secondsLeft(*alert), 50);
      alert->setResult(*c.answer);
    }
    if (c.takenOver && c.toRoot) {
      // Then the deletions in the taken-over destination are asked about.
      if (auto alert = waitForAlert(30000)) alert->setResult(0);
    }
    run.join();
    // The owner file at dest's root names whichever script owns dest after the run.
    auto owner = KWRScript::scriptWithPath(dir / "dest/.TDMBackupScript");
    ASSERT_NE(owner, nullptr);
    if (c.takenOver) {
      EXPECT_TRUE(run.record.sentErrors.empty());
      EXPECT_EQ(owner->name(), "mine");
      // Sources in folders of their own leave the rest of the destination alone.
      EXPECT_EQ(fs::exists(dir / "dest/theirs"), !c.toRoot);
    } else {
      // When not taken over, the run ends with error 30015 alone, and the other script's file and
      // ownership stay.
      EXPECT_EQ(run.record.sentErrors, std::vector<int>{30015});
      EXPECT_EQ(owner->name(), "theirs");
      EXPECT_EQ(contentOf(dir / "dest/theirs"), "t");
    }
  }
}

TEST(BackupScriptControllerTest, WhatThisVersionCannotDoFailsAtOnceAndSaysWhat) {
  tdm::test::TempRoot root;
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("dest");
  auto local = [&](const std::string& name) {
    return KWRLocalFileSystemObject::withPath(dir / name);
  };
  struct Case {
    std::string name;
    std::function<std::shared_ptr<KWRScript>()> make;
    std::string feature;
  };
  auto backup = [&](std::function<void(KWRScript&)> change) {
    auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
    change(*script);
    EXPECT_TRUE(script->synchronize());
    return script;
  };
  // Each case swaps the destination for a kind the run rejects: an optical disc, a disk image in
  // dest, and a network share URL.
  for (const Case& c : {
           Case{"disc",
                [&] {
                  return backup([](KWRScript& s) {
                    s.setDestination(std::make_shared<KWROpticalDiskFileSystemObject>("/dev/sr9"));
                  });
                },
                "CDs and DVDs"},
           Case{"image",
                [&] {
                  return backup([&](KWRScript& s) {
                    s.setDestination(
                        std::make_shared<KWRDiskImageFileSystemObject>(local("dest"), "img"));
                  });
                },
                "disk images"},
           Case{"share",
                [&] {
                  return backup([](KWRScript& s) {
                    s.setDestination(std::make_shared<KWRNetworkFileSystemObject>(
                        *tdm::Url::fromString("smb://nas.invalid/backups/here")));
                  });
                },
                "mounting network volumes"},
       }) {
    SCOPED_TRACE(c.name);
    ControllerRun run(c.make());
    run.start();
    run.join();
    // Each run ends with error 1060 alone, whose info dictionary names the feature. Building the
    // error from that number and dictionary must give a description that mentions the feature.
    ASSERT_EQ(run.record.sentErrors, std::vector<int>{1060});
    ASSERT_TRUE(run.record.errorInfo);
    EXPECT_EQ(run.record.errorInfo->get("feature").asString(), c.feature);
    auto error = KWRError::errorWithNumber(1060, *run.record.errorInfo);
    EXPECT_NE(error->localizedDescription().find(c.feature), std::string::npos)
        << error->localizedDescription();
  }
}

}  // namespace
}  // namespace controller_test
