/*
 * Exercises KWRUtilFilterController, which builds KWRFilter rules from a script's exception
 * entries when constructed and then judges each item through filter(). filter() returns normally
 * for an item that takes part. Otherwise it throws a KWRCopyObjectException pointer: 13000 for a
 * script rule, 13002 for the system filter or the destination's disk image. Construction throws
 * 1000 or 10000 for an entry it cannot use, naming the rule in the error text. The tests cover the
 * all/any and include/exclude combinations, items inside packages, how entries become rules, and
 * the system filter's default names, default paths, list files and name patterns.
 */
#include "engine/filters/KWRUtilFilterController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/filters/KWRFilterCreatedAfter.h"
#include "engine/filters/KWRFilterKindIsNot.h"
#include "engine/filters/KWRFilterNameEquals.h"
#include "engine/filters/KWRFilterPathIs.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/FileUtil.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRExceptionsOptions.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/KWRScriptCreationDateException.h"
#include "support/KWRScriptFileSizeException.h"
#include "support/KWRScriptKindException.h"
#include "support/KWRScriptLabelException.h"
#include "support/KWRScriptModificationDateException.h"
#include "support/KWRScriptNameException.h"
#include "support/KWRScriptPathException.h"
#include "support/KWRScriptVisibilityException.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using Rules = std::vector<std::shared_ptr<KWRScriptExceptionEntry>>;
using tdm::test::ScratchFolder;

// The kind defaults to Backup. SystemFilterTest shows that a BootableBackup script also leaves out
// default paths.
std::shared_ptr<KWRScript> scriptWith(const Rules& rules, bool allCriteria, bool exclude,
                                      KWRScriptKind kind = KWRScriptKind::Backup) {
  auto script = KWRScript::newScript(kind);
  KWRExceptionsOptions options;
  options.setExceptionsTable(rules);
  // allCriteria chooses between matching every rule and matching any rule. exclude chooses between
  // leaving matches out and taking only matches. CombinationTest traces all four settings.
  options.setAllCretariasRequired(allCriteria);
  options.setDoNoCopyExceptions(exclude);
  script->setExceptionsOptions(options);
  return script;
}

// Each raw child pointer is adopted into the returned map. The folder passed in is not adopted
// here, so its caller keeps its own reference.
std::map<std::string, Ref> children(KWRFSObjectInfo* folder) {
  std::vector<KWRFSObjectInfo*> raw;
  bool got = false;
  folder->getDirectoryContent(raw, true, &got);
  std::map<std::string, Ref> items;
  for (KWRFSObjectInfo* child : raw)
    items[child->name()] = Ref::adopt(child);
  return items;
}

std::map<std::string, Ref> children(const std::string& path) {
  // The root object is needed only for the listing and is released on return.
  auto root = Ref::adopt(new KWRLocalFSObjectInfo(path));
  return children(root.get());
}

// 0 when the item takes part, else the error number filter() raised.
int verdict(KWRUtilFilterController& controller, KWRFSObjectInfo* item) {
  try {
    controller.filter(item);
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    return e->getKWRErrorCode();
  }
  return 0;
}

// The error a controller made from the script raises, with its "Error" text.
std::pair<int, std::string> constructionError(std::shared_ptr<KWRScript> script) {
  try {
    // Building the controller is what applies the script's rules. One that builds without throwing
    // gives {0, ""}.
    KWRUtilFilterController controller(std::move(script));
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    const tdm::Dictionary* info = e->getInfoDict();
    // When the exception carries no info dictionary, the text is empty rather than read through a
    // null pointer.
    return {e->getKWRErrorCode(), info ? info->get(KWRErrorErrorKey).asString() : ""};
  }
  return {0, ""};
}

// Walks a tree as a preflight does: every item goes through filter(); folders that take part
// are entered. Returns the relative paths of the items taken.
std::set<std::string> walk(KWRUtilFilterController& controller, KWRFSObjectInfo* folder,
                           const std::string& prefix = "") {
  std::set<std::string> taken;
  for (auto& [name, child] : children(folder)) {
    // A left-out folder is skipped whole, so nothing beneath it is ever listed.
    if (verdict(controller, child.get()) != 0) continue;
    taken.insert(prefix + name);
    // Links to folders are taken but not entered, so a link pointing back up the tree cannot
    // recurse without end. A top-level link such as net is judged only as an item of its own.
    if (child->isDirectory() && !child->isSymbolicLink()) {
      for (const std::string& below : walk(controller, child.get(), prefix + name + "/"))
        taken.insert(below);
    }
  }
  return taken;
}

// Four files and three folders, one of them the package a.app. They are listed once per test, and
// each script is judged by a fresh controller.
class CombinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.jpg", "a.txt", "b.jpg", "b.txt"})
      dir_.file(name);
    for (const char* name : {"afolder", "bfolder", "a.app"})
      dir_.folder(name);
    items_ = children(dir_.path());
  }
  // "+" for an item taken, "-" for one left out with 13000, in the order of kItems.
  std::string outcomes(const std::shared_ptr<KWRScript>& script) {
    // A new controller per script keeps one row's rules out of the next row's results.
    KWRUtilFilterController controller(script);
    std::string result;
    for (const char* name : kItems) {
      int error = verdict(controller, items_[name].get());
      // A code other than 0 or 13000 means some other filter stepped in, so it is reported with
      // the item's name.
      EXPECT_TRUE(error == 0 || error == 13000) << name << " " << error;
      result += error == 0 ? '+' : '-';
    }
    return result;
  }

  // This order is the order of the characters in every expected string.
  static constexpr const char* kItems[] = {"a.jpg",   "a.txt",   "b.jpg", "b.txt",
                                           "afolder", "bfolder", "a.app"};
  ScratchFolder dir_;
  std::map<std::string, Ref> items_;
};

// Rules: the name begins with "a"; the item is an image (a rule for files only, which says
// nothing about a plain folder but applies to a package).
TEST_F(CombinationTest, AllOrAnyCriteriaInIncludeAndExcludeMode) {
  Rules rules = {
      std::make_shared<KWRScriptNameException>(kKWRConditionBeginsWith, "a"),
      std::make_shared<KWRScriptKindException>(kKWRConditionIs, KWRScriptKindException::kImage)};
  struct Row {
    bool all, exclude;
    const char* expected;  // a.jpg a.txt b.jpg b.txt afolder bfolder a.app
  } rows[] = {
      {false, true, "---+-+-"},   // leave out what matches any rule
      {false, false, "+++-+++"},  // take what matches any rule, and folders for the walk
      {true, true, "-++++++"},    // leave out what matches both
      {true, false, "+---+--"},   // take what matches both (file-only rules skip folders)
  };
  // Row 3 trace: only a.jpg both begins with a and is an image, so only it is left out; a.app
  // begins with a but, being a package, is judged as a non-image and stays. Row 4 trace: afolder
  // is taken because the image rule says nothing about a plain folder while the name rule matches;
  // a.app fails the image rule and is left out.
  for (const Row& row : rows) {
    EXPECT_EQ(outcomes(scriptWith(rules, row.all, row.exclude)), row.expected)
        << "all " << row.all << " exclude " << row.exclude;
  }
}

// With no rules, include-any takes nothing, since no rule can match. Every other setting takes
// everything, and so does a script left at its default options.
TEST_F(CombinationTest, WithoutRules) {
  EXPECT_EQ(outcomes(KWRScript::newScript(KWRScriptKind::Backup)), "+++++++");
  EXPECT_EQ(outcomes(scriptWith({}, false, true)), "+++++++");
  EXPECT_EQ(outcomes(scriptWith({}, false, false)), "-------");
  EXPECT_EQ(outcomes(scriptWith({}, true, false)), "+++++++");
  // Leaving out "what matches all of no rules" would copy nothing at all.
  EXPECT_EQ(outcomes(scriptWith({}, true, true)), "+++++++");
}

// A rule exclusion is not fatal, so the copy goes on past the item. The exception's info names the
// item by its file URL.
TEST_F(CombinationTest, ExcludedItemsCarryTheirURL) {
  KWRUtilFilterController controller(scriptWith(
      {std::make_shared<KWRScriptNameException>(kKWRConditionEndsWith, ".txt")}, false, true));
  try {
    controller.filter(items_["a.txt"].get());
    FAIL() << "not excluded";
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    EXPECT_EQ(e->getKWRErrorCode(), 13000);
    EXPECT_FALSE(e->isFatal());
    ASSERT_NE(e->getInfoDict(), nullptr);
    EXPECT_EQ(e->getInfoDict()->get(KWRErrorURLKey).asString(),
              tdm::Url::fileURL(dir_ / "a.txt").absoluteString());
  }
}

TEST(KWRUtilFilterControllerTest, InsidePackagesOnlyPathRulesLeaveItemsOut) {
  ScratchFolder dir;
  dir.folder("Tool.app");
  dir.folder("Tool.app/Contents");
  dir.file("Tool.app/Contents/Info.plist");
  dir.file("Tool.app/Contents/about.txt");
  // Each level is listed from the one above, so the inside items come from a real walk down
  // Tool.app/Contents.
  auto app = children(dir.path())["Tool.app"];
  auto contents = children(app.get())["Contents"];
  auto inside = children(contents.get());
  Rules rules = {std::make_shared<KWRScriptNameException>(kKWRConditionEndsWith, ".txt"),
                 std::make_shared<KWRScriptPathException>(
                     kKWRConditionIs,
                     KWRLocalFileSystemObject::withPath(dir / "Tool.app/Contents/Info.plist"))};

  KWRUtilFilterController exclude(scriptWith(rules, false, true));
  EXPECT_EQ(verdict(exclude, contents.get()), 0);
  EXPECT_EQ(verdict(exclude, inside["about.txt"].get()), 0);
  EXPECT_EQ(verdict(exclude, inside["Info.plist"].get()), 13000);

  // Include mode and all-criteria mode take whatever lies inside a package.
  for (auto [all, excluding] : {std::pair{false, false}, std::pair{true, true}}) {
    KWRUtilFilterController controller(scriptWith(rules, all, excluding));
    EXPECT_EQ(verdict(controller, inside["Info.plist"].get()), 0);
  }
}

// kindRules collects the types of the KWRFilterKindIsNot rules that an office-document kind entry
// gives for a condition, recording any other rule as "other".
TEST(KWRUtilFilterControllerTest, RulesBuiltFromEntries) {
  ScratchFolder dir;
  dir.file("kept");
  auto kindRules = [](int64_t condition) {
    KWRUtilFilterController controller(
        scriptWith({std::make_shared<KWRScriptKindException>(
                       condition, KWRScriptKindException::kOfficeDocument)},
                   false, true));
    std::vector<std::string> types;
    for (const auto& rule : controller.rules()) {
      auto* isNot = dynamic_cast<KWRFilterKindIsNot*>(rule.get());
      types.push_back(isNot ? isNot->parameter() : "other");
    }
    return types;
  };
  // An IsNot entry for office documents gives four KindIsNot rules, one per type, in this order.
  // BeginsWith on the same kind gives no rule and no construction error.
  EXPECT_EQ(
      kindRules(kKWRConditionIsNot),
      (std::vector<std::string>{"com.microsoft.word.doc", "com.microsoft.excel.xls",
                                "com.microsoft.powerpoint.ppt", "org.openxmlformats.openxml"}));
  EXPECT_TRUE(kindRules(kKWRConditionBeginsWith).empty());

  tdm::Date when = tdm::Date::now();
  KWRUtilFilterController controller(
      scriptWith({std::make_shared<KWRScriptCreationDateException>(kKWRConditionIsAfterToo, when),
                  std::make_shared<KWRScriptKindException>(
                      kKWRConditionIs, KWRScriptKindException::kFolderDisplaySettings),
                  std::make_shared<KWRScriptPathException>(
                      kKWRConditionIs, KWRLocalFileSystemObject::withPath(dir / "missing")),
                  std::make_shared<KWRScriptPathException>(
                      kKWRConditionIs, KWRLocalFileSystemObject::withPath(dir / "kept")),
                  std::make_shared<KWRScriptPathException>(
                      kKWRConditionBeginsWith, KWRLocalFileSystemObject::withPath(dir / "kept"))},
                 false, true));
  // Construction points the static sSharedInstance at the new controller. A failed construction
  // leaves it null, as the next test checks.
  EXPECT_EQ(KWRUtilFilterController::sSharedInstance, &controller);
  // The missing path and the path rule with a condition it cannot take are left out.
  ASSERT_EQ(controller.rules().size(), 3u);
  // Surviving rules keep the entries' order. The creation date becomes CreatedAfter, the folder
  // display settings kind becomes a name rule for .DS_Store, and the existing kept path becomes
  // PathIs.
  EXPECT_NE(dynamic_cast<KWRFilterCreatedAfter*>(controller.rules()[0].get()), nullptr);
  auto* dsStore = dynamic_cast<KWRFilterNameEquals*>(controller.rules()[1].get());
  ASSERT_NE(dsStore, nullptr);
  EXPECT_EQ(dsStore->parameter(), ".DS_Store");
  EXPECT_NE(dynamic_cast<KWRFilterPathIs*>(controller.rules()[2].get()), nullptr);
  // In exclude-any mode the kept path rule matches, so the item is left out with the rule code
  // 13000.
  EXPECT_EQ(verdict(controller, children(dir.path())["kept"].get()), 13000);
}

// The good entry comes first, so each bad one is named as rule 2, which shows that rules are
// counted from 1. The number in parentheses is the entry's condition value, for example 8 for
// kKWRConditionIsGreaterThan and 10 for kKWRConditionIsAfter.
TEST(KWRUtilFilterControllerTest, UnusableRulesEndTheConstructionNamingTheRule) {
  auto good = std::make_shared<KWRScriptNameException>(kKWRConditionIs, "x");
  struct Row {
    std::shared_ptr<KWRScriptExceptionEntry> entry;
    int error;
    const char* named;
  } rows[] = {
      {std::make_shared<KWRScriptNameException>(kKWRConditionIs, std::nullopt), 1000,
       "Filter rule 2, KWRScriptNameException (condition 0): the rule has no name"},
      {std::make_shared<KWRScriptNameException>(kKWRConditionIsGreaterThan, "x"), 10000,
       "Filter rule 2, KWRScriptNameException (condition 8)"},
      {std::make_shared<KWRScriptCreationDateException>(kKWRConditionIsAfter, std::nullopt), 1000,
       "KWRScriptCreationDateException (condition 10): the rule has no date"},
      {std::make_shared<KWRScriptModificationDateException>(kKWRConditionIsNot, tdm::Date{}), 10000,
       "KWRScriptModificationDateException (condition 4)"},
      {std::make_shared<KWRScriptFileSizeException>(kKWRConditionContains, 10), 10000,
       "KWRScriptFileSizeException (condition 3)"},
      {std::make_shared<KWRScriptLabelException>(kKWRConditionBeginsWith, 2), 10000,
       "KWRScriptLabelException (condition 1)"},
      {std::make_shared<KWRScriptKindException>(kKWRConditionIs,
                                                KWRScriptKindException::kOtherType),
       10000, "KWRScriptKindException (condition 0): the rule names no type"},
      {std::make_shared<KWRScriptKindException>(kKWRConditionEndsWith,
                                                KWRScriptKindException::kFolderDisplaySettings),
       10000, "KWRScriptKindException (condition 2)"},
  };
  for (const Row& row : rows) {
    // 1000 is expected where an entry lacks its value and 10000 where its condition or type cannot
    // be used. After every failure the shared instance must be null again.
    auto [error, message] = constructionError(scriptWith({good, row.entry}, false, true));
    EXPECT_EQ(error, row.error) << row.named;
    EXPECT_NE(message.find(row.named), std::string::npos) << message;
    EXPECT_EQ(KWRUtilFilterController::sSharedInstance, nullptr);
  }
}

// A script read from a file reports bad rules only when a controller is built. A name rule with no
// value gives 1000 naming rule 1; an unknown rule class gives 10000 saying it cannot be read.
TEST(KWRUtilFilterControllerTest, MalformedRuleInAScriptDocument) {
  ScratchFolder dir;
  // A name rule whose value was lost, and a rule of a kind this version does not know.
  const char* kRule = R"(<dict>
        <key>$class</key><string>KWRScriptNameException</string>
        <key>condition</key><integer>2</integer>
      </dict>)";
  const char* kUnknown = R"(<dict>
        <key>$class</key><string>KWRScriptColourException</string>
        <key>condition</key><integer>0</integer>
      </dict>)";
  for (auto [rule, error, named] :
       {std::tuple{kRule, 1000, "Filter rule 1, KWRScriptNameException (condition 2)"},
        std::tuple{kUnknown, 10000, "cannot be read"}}) {
    // The rule under test is spliced into the exceptionsTable array of an otherwise minimal backup
    // script document.
    std::string document = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>kind</key><string>backup</string>
  <key>exceptionsOptions</key><dict>
    <key>exceptionsTable</key><array>)") +
                           rule + R"(</array>
  </dict>
</dict></plist>)";
    ASSERT_TRUE(tdm::writeFileAtomically(dir / "bad.kwzscript", document));
    auto script = KWRScript::scriptWithPath(dir / "bad.kwzscript");
    // Reading the file still succeeds, so the bad rule surfaces only at construction below.
    ASSERT_NE(script, nullptr);
    auto [number, message] = constructionError(script);
    EXPECT_EQ(number, error);
    EXPECT_NE(message.find(named), std::string::npos) << message;
  }
}

// The destination is a disk image named backup inside images. Before prepareDMGFilter() its files
// pass. After it, backup.sparseimage and backup.shadow are left out with 13002, while another
// image in the same folder is still taken.
TEST(KWRUtilFilterControllerTest, DiskImageFilesOfTheDestinationAreLeftOut) {
  ScratchFolder dir;
  dir.folder("images");
  dir.file("images/backup.sparseimage");
  dir.file("images/backup.shadow");
  dir.file("images/other.sparseimage");
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setDestination(std::make_shared<KWRDiskImageFileSystemObject>(
      KWRLocalFileSystemObject::withPath(dir / "images"), "backup"));
  KWRUtilFilterController controller(script);
  auto items = children(dir / "images");
  EXPECT_EQ(verdict(controller, items["backup.sparseimage"].get()), 0);  // not prepared yet
  controller.prepareDMGFilter();
  EXPECT_EQ(verdict(controller, items["backup.sparseimage"].get()), 13002);
  EXPECT_EQ(verdict(controller, items["backup.shadow"].get()), 13002);
  EXPECT_EQ(verdict(controller, items["other.sparseimage"].get()), 0);
}

// A volume holding everything the default lists name, next to things that look alike: the
// same names deeper in the tree are a person's files, and temporary siblings count only in the
// exact shape the engine gives them.
class SystemFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.folder("vol");
    // vol is mounted as its own tmpfs so it is the root of a volume, which default paths need.
    // Without mount rights the test is skipped.
    if (!dir_.mount("vol", "tmpfs", "tmpfs", "size=4m")) GTEST_SKIP() << "cannot mount";
    for (const char* folder : {"proc",
                               "sys",
                               "dev",
                               "run",
                               "tmp",
                               "var",
                               "var/tmp",
                               "var/cache",
                               "var/cache/apt",
                               "var/cache/apt/archives",
                               "var/cache/fonts",
                               "var/log",
                               "lost+found",
                               ".Trash-1000",
                               ".Trash",
                               "home",
                               "home/ann",
                               "home/ann/.cache",
                               "home/ann/tmp",
                               "home/ann/docs",
                               "home/ann/docs/.TDMTestFile",
                               "home/ann/docs/lost+found",
                               "home/ann/docs/.Trash",
                               "home/ann/Trash"}) {
      dir_.folder("vol/" + std::string(folder));
    }
    for (const char* file : {"proc/cpuinfo",
                             "run/lock",
                             "tmp/scratch",
                             "var/tmp/old",
                             "var/cache/apt/archives/a.deb",
                             "var/cache/apt/pkgcache.bin",
                             "var/cache/fonts/cache",
                             "var/log/syslog",
                             "swapfile",
                             ".Trash-1000/gone",
                             "home/ann/.cache/model.bin",
                             "home/ann/tmp/keep",
                             "home/ann/docs/report.txt",
                             "home/ann/docs/._report.txt",
                             "home/ann/docs/.KWSyncDB",
                             "home/ann/docs/.TDMScriptUsed.kwzscript",
                             "home/ann/docs/.tdm-tmp-x1y2",
                             "home/ann/docs/.report.txt.tdm-tmp-x1y2",
                             "home/ann/docs/.tdm-tmp-aZ3kP09qLm2xT7vB",
                             "home/ann/docs/.tdm-tmp-part-0123456789abcdef",
                             "home/ann/docs/.report.txt.tdm-tmp-a1b2c3d4e5f6",
                             "home/ann/docs/swap.img.txt",
                             "home/ann/docs/swapfile",
                             "home/ann/docs/.Trash-1000",
                             "home/ann/docs/.TDMBackupScript",
                             "home/ann/docs/lost+found.txt",
                             ".TDMBackupScript",
                             "net"}) {
      dir_.file("vol/" + std::string(file));
    }
    root_ = Ref::adopt(new KWRLocalFSObjectInfo(dir_ / "vol"));
  }

  // appleDouble adds the system filter's extra rule; going by the two expected sets, that rule is
  // what leaves ._report.txt out.
  std::set<std::string> takenBy(KWRScriptKind kind, bool appleDouble = false) {
    KWRUtilFilterController controller(KWRScript::newScript(kind));
    if (appleDouble) controller.getSystemFilter()->addFakeRessourceForksException();
    // The root is registered before the walk, because default paths are resolved only against a
    // registered volume root.
    controller.registerRootDirectory(root_.get());
    return walk(controller, root_.get());
  }

  ScratchFolder dir_;
  Ref root_;
};

// Items taken by both script kinds. Names left out at the volume's top (lost+found, .Trash,
// .Trash-1000, swapfile, .TDMBackupScript) are taken under home/ann/docs. Of the temporary
// siblings there, only the two ending in x1y2 are taken; the longer-suffixed ones are left out.
const std::set<std::string> kAlwaysTaken = {"var",
                                            "var/cache",
                                            "var/cache/apt",
                                            "var/cache/fonts",
                                            "var/cache/fonts/cache",
                                            "var/log",
                                            "var/log/syslog",
                                            "home",
                                            "home/ann",
                                            "home/ann/.cache",
                                            "home/ann/.cache/model.bin",
                                            "home/ann/tmp",
                                            "home/ann/tmp/keep",
                                            "home/ann/docs",
                                            "home/ann/docs/report.txt",
                                            "home/ann/docs/swap.img.txt",
                                            "home/ann/docs/lost+found.txt",
                                            "home/ann/docs/lost+found",
                                            "home/ann/docs/.Trash",
                                            "home/ann/docs/.Trash-1000",
                                            "home/ann/docs/swapfile",
                                            "home/ann/docs/.TDMTestFile",
                                            "home/ann/docs/.TDMBackupScript",
                                            "home/ann/docs/.KWSyncDB",
                                            "home/ann/docs/.TDMScriptUsed.kwzscript",
                                            "home/ann/docs/.tdm-tmp-x1y2",
                                            "home/ann/docs/.report.txt.tdm-tmp-x1y2",
                                            "home/ann/Trash"};

// A bootable clone also leaves out proc, sys, dev, run, tmp, var/tmp, the apt archives and package
// cache, and net, with all their contents. It keeps ._report.txt, since no AppleDouble rule was
// added.
TEST_F(SystemFilterTest, BootableCloneLeavesOutDefaultNamesAndPaths) {
  std::set<std::string> expected = kAlwaysTaken;
  expected.insert("home/ann/docs/._report.txt");
  EXPECT_EQ(takenBy(KWRScriptKind::BootableBackup), expected);
}

// A plain backup applies no default paths, so those folders and their contents are taken. Only the
// added AppleDouble rule keeps ._report.txt out.
TEST_F(SystemFilterTest, OtherScriptsLeaveOutDefaultNamesOnly) {
  std::set<std::string> expected = kAlwaysTaken;
  for (const char* path : {"proc", "proc/cpuinfo", "sys", "dev", "run", "run/lock", "tmp",
                           "tmp/scratch", "var/tmp", "var/tmp/old", "var/cache/apt/archives",
                           "var/cache/apt/archives/a.deb", "var/cache/apt/pkgcache.bin", "net"}) {
    expected.insert(path);
  }
  EXPECT_EQ(takenBy(KWRScriptKind::Backup, /*appleDouble=*/true), expected);
}

TEST_F(SystemFilterTest, EachDefaultPathLeavesOutOneItemAndTopLevelLinksStay) {
  std::filesystem::remove(dir_ / "vol/net");
  // net becomes a link to home at the top of the volume instead of a plain file.
  dir_.symlink("vol/net", "home");
  KWRUtilFilterController controller(KWRScript::newScript(KWRScriptKind::BootableBackup));
  controller.registerRootDirectory(root_.get());
  // With net now a link, the count of resolved default paths is 8.
  EXPECT_EQ(controller.getSystemFilter()->resolvedPathCount(), 8u);
  auto top = children(root_.get());
  EXPECT_EQ(verdict(controller, top["tmp"].get()), 13002);
  // Each resolved path leaves out one item once. tmp is left out with 13002 the first time and
  // taken the second, so the count below drops to 7. The link net is taken and does not lower it.
  EXPECT_EQ(verdict(controller, top["tmp"].get()), 0);
  EXPECT_EQ(verdict(controller, top["net"].get()), 0);
  EXPECT_EQ(controller.getSystemFilter()->resolvedPathCount(), 7u);

  // A folder that is not the root of its volume resolves no default path.
  KWRUtilFilterController below(KWRScript::newScript(KWRScriptKind::BootableBackup));
  // home lies on the mounted volume but is not its root, so no default path resolves for it.
  below.registerRootDirectory(top["home"].get());
  EXPECT_EQ(below.getSystemFilter()->resolvedPathCount(), 0u);
}

// TIDEMARK_SHARE_DIR points the system filter at a folder holding its two list files. The old
// value is copied before setenv and put back at the end.
TEST(KWRSystemFilterTest, MissingOrBrokenListsLeaveTheFixedRules) {
  ScratchFolder dir;
  const char* old = std::getenv("TIDEMARK_SHARE_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Row {
    const char* names;  // contents of EqualsDefaultFilter.plist, null: no file
    const char* paths;  // contents of EqualsPathDefaultFilter.plist, null: no file
    std::vector<std::string> expectedNames;
  } rows[] = {
      {nullptr, nullptr, {}},
      {"<plist><array><string>x</string>", "<plist><dict/></plist>", {}},
      {"<plist><array><string>a</string><integer>3</integer><string>b*</string></array></plist>",
       "<plist><array/></plist>",
       {"a", "b*"}},
  };
  // Rows: missing files give no names. A names file cut off mid-array, and a paths file holding a
  // dict, give nothing. A well-formed names array keeps its strings and drops the integer, and an
  // empty path array gives no paths.
  for (const Row& row : rows) {
    // Both files are removed first, so one row's lists never leak into the next.
    std::filesystem::remove(dir / "EqualsDefaultFilter.plist");
    std::filesystem::remove(dir / "EqualsPathDefaultFilter.plist");
    if (row.names) dir.file("EqualsDefaultFilter.plist", row.names);
    if (row.paths) dir.file("EqualsPathDefaultFilter.plist", row.paths);
    setenv("TIDEMARK_SHARE_DIR", dir.path().c_str(), 1);
    KWRSystemFilter filter(true);
    EXPECT_EQ(filter.defaultNames(), row.expectedNames);
    EXPECT_TRUE(filter.defaultPaths().empty());
  }
  setenv("TIDEMARK_SHARE_DIR", (dir / "absent").c_str(), 1);
  // A share folder that does not exist gives no names rather than an error.
  EXPECT_TRUE(KWRSystemFilter(false).defaultNames().empty());
  if (saved) {
    setenv("TIDEMARK_SHARE_DIR", saved->c_str(), 1);
  } else {
    unsetenv("TIDEMARK_SHARE_DIR");
  }
}

// '*' matches any run of characters, including none, and everything else must match across the
// whole name. .Trash- fits .Trash-* with an empty run. x.Trash-1 fails because matching starts at
// the first character. .tdm-tmp-q fails because the pattern needs a dot both before and after the
// run. abcbc fits a*bc only when the run takes the first bc, and abcb does not end in bc.
TEST(KWRSystemFilterTest, NamePatterns) {
  struct Row {
    const char* name;
    const char* pattern;
    bool matches;
  } rows[] = {
      {".Trash-1000", ".Trash-*", true},
      {".Trash-", ".Trash-*", true},
      {".Trash", ".Trash-*", false},
      {"x.Trash-1", ".Trash-*", false},
      {".a.tdm-tmp-q", ".*.tdm-tmp-*", true},
      {".tdm-tmp-q", ".*.tdm-tmp-*", false},
      {"a.b.c", "*.c", true},
      {"abcbc", "a*bc", true},
      {"abcb", "a*bc", false},
      {"", "*", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KWRSystemFilter::nameMatchesPattern(row.name, row.pattern), row.matches)
        << row.name << " " << row.pattern;
  }
}

}  // namespace
