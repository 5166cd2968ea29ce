/*
 * Checks what every concrete action kind reports: type id, message template, picture name,
 * statistics counter, weight, direction, sizes, database-replay choices, and the property lists
 * built from them. A fixture creates a small source and destination tree and wraps its items in
 * adopted references, which the actions receive as raw pointers. Other tests cover the running
 * index and choices in the preview, and how run treats disabled actions and item-level versus
 * fatal errors. They also cover the flags that deletions and folder creation set on the items they
 * touch, and the refusal to plan copies of a file a scanner blocks.
 */
#include "engine/actions/KWRObjectAction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ActionTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectActionCopyAttributesLeft.h"
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"
#include "engine/actions/KWRObjectActionCopyLeft.h"
#include "engine/actions/KWRObjectActionCopyRight.h"
#include "engine/actions/KWRObjectActionCopyRightAndRename.h"
#include "engine/actions/KWRObjectActionCopyRightPartAndRename.h"
#include "engine/actions/KWRObjectActionCopyRightSilent.h"
#include "engine/actions/KWRObjectActionCreateDirLeft.h"
#include "engine/actions/KWRObjectActionCreateDirRight.h"
#include "engine/actions/KWRObjectActionCreateDirRightAndRename.h"
#include "engine/actions/KWRObjectActionCreateHardLinkLeft.h"
#include "engine/actions/KWRObjectActionCreateHardLinkRight.h"
#include "engine/actions/KWRObjectActionDeleteDirLeft.h"
#include "engine/actions/KWRObjectActionDeleteDirRight.h"
#include "engine/actions/KWRObjectActionDeleteLeft.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/actions/KWRObjectActionDeleteRightRecursive.h"
#include "engine/actions/KWRObjectActionMoveLeft.h"
#include "engine/actions/KWRObjectActionMoveRight.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkLeft.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkRight.h"
#include "engine/actions/KWRObjectActionOverwriteLeft.h"
#include "engine/actions/KWRObjectActionOverwriteRight.h"
#include "engine/actions/KWRObjectActionSetDirInfo.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/actions/KWRObjectActionUpdateDirectoryDatabase.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/fs/RefusingScanner.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/Archive.h"
#include "support/KWRError.h"
#include "support/PropertyList.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using actions_test::ProbeAction;

// Marks an action that points at no statistics counter.
constexpr int kNone = -1;

// A small tree: a source file and folders, a destination file and folder.
class KWRObjectActionKindsTest : public testing::Test {
 protected:
  // The expected sizes below come from these contents: "hello" is 5 bytes and "abc" is 3. Tool.app
  // is the source whose package state the folder-creation test checks.
  KWRObjectActionKindsTest() {
    dir_.folder("src");
    dir_.file("src/s.txt", "hello");
    dir_.folder("src/sdir");
    dir_.folder("src/Tool.app");
    dir_.folder("dst");
    dir_.file("dst/d.txt", "abc");
    dir_.folder("dst/ddir");
    srcFolder = object("src");
    sFile = object("src/s.txt");
    sDir = object("src/sdir");
    package = object("src/Tool.app");
    dst = object("dst");
    dFile = object("dst/d.txt");
    dDir = object("dst/ddir");
  }

  Ref object(const std::string& relative) {
    return Ref::adopt(new KWRLocalFSObjectInfo(dir_ / relative));
  }
  // Makes an item under the folder without refreshing it from disk; used for folders still to be
  // created and for names that do not exist.
  Ref virtualIn(const Ref& folder, const std::string& name) {
    return Ref::adopt(folder->copyVirtualSubItemWithName(name));
  }

  tdm::test::ScratchFolder dir_;
  Ref srcFolder, sFile, sDir, package, dst, dFile, dDir;
};

// Seeds the pointer with the first counter, so a null result proves the action cleared it. Returns
// the chosen counter's index, or kNone.
int counterOf(KWRObjectAction& action) {
  KWActionCountByKind counts;
  std::atomic<uint32_t>* counter = &counts.counters[0];
  action.itemToUpdateForActionCountByKind(&counts, &counter);
  if (counter == nullptr) return kNone;
  return static_cast<int>(counter - &counts.counters[0]);
}

// One row of expected answers per action kind; make builds a fresh heap action that the checking
// loop owns and deletes.
struct Kind {
  const char* name;
  std::function<KWRObjectAction*()> make;
  int type;
  const char* message;
  const char* picture;
  int counter;
  bool stats;
  int weight;
  bool onDirectories;
  bool toRight;
  bool isDelete;
  uint64_t sizeToCopy;
  uint64_t sizeDeleted;
  bool canHandleStop;
  bool rightGoesInMove;
};

TEST_F(KWRObjectActionKindsTest, EveryKindDescribesItself) {
  const char* copyRight = "Copy \"%1$@\" into \"%2$@\"";
  const char* linkMessage = "Create hardlink of \"%1$@\" in \"%2$@\"";
  // Folder deletions report the folder's own size as deleted, so the expectation reads it from the
  // item instead of fixing a number.
  uint64_t folderSize = dDir->size();
  const Kind kinds[] = {
      {"CopyLeft", [&] { return new KWRObjectActionCopyLeft(srcFolder.get(), dFile.get()); }, 1,
       "Copy \"%2$@\" into \"%1$@\"", "CopyLeft", KWCountCreatedLeft, true, 2, false, false,
       false, 3, 0, true, false},
      {"CopyRight", [&] { return new KWRObjectActionCopyRight(sFile.get(), dst.get()); }, 2,
       copyRight, "CopyRight", KWCountCreatedRight, true, 2, false, true, false, 5, 0, true,
       true},
      {"CopyRightSilent",
       [&] { return new KWRObjectActionCopyRightSilent(sFile.get(), dst.get()); }, 2, copyRight,
       "CopyRight", KWCountCreatedRight, false, 2, false, true, false, 5, 0, true, true},
      {"CopyRightAndRename",
       [&] { return new KWRObjectActionCopyRightAndRename(sFile.get(), dst.get(), "n"); }, 2,
       copyRight, "CopyRight", KWCountCreatedRight, true, 2, false, true, false, 5, 0, true,
       true},
      {"CopyRightPartAndRename (first part)",
       [&] {
         // The two parts of the 5-byte "hello" report sizes 2 and 3, which add up to the whole
         // file. Only the last part names a statistics counter, so a split file counts once.
         return new KWRObjectActionCopyRightPartAndRename(sFile.get(), dst.get(), "s.txt", 2, 0,
                                                          5, 0);
       },
       2, copyRight, "CopyRight", kNone, true, 2, false, true, false, 2, 0, true, true},
      {"CopyRightPartAndRename (last part)",
       [&] {
         return new KWRObjectActionCopyRightPartAndRename(sFile.get(), dst.get(), "s.txt", 3, 2,
                                                          5, 0);
       },
       2, copyRight, "CopyRight", KWCountCreatedRight, true, 2, false, true, false, 3, 0, true,
       true},
      {"DeleteRight", [&] { return new KWRObjectActionDeleteRight(dFile.get()); }, 3,
       "Removing \"%2$@\"", "DeleteRight", KWCountDeletedRight, true, 0, false, true, true, 0, 3,
       false, false},
      {"DeleteDirRight", [&] { return new KWRObjectActionDeleteDirRight(dDir.get()); }, 3,
       "Removing \"%2$@\"", "DeleteRight", KWCountDeletedRight, true, 1, true, true, true, 0,
       folderSize, false, false},
      {"DeleteRightRecursive",
       [&] { return new KWRObjectActionDeleteRightRecursive(dDir.get()); }, 3,
       "Removing \"%2$@\"", "DeleteRight", KWCountDeletedRight, true, 1, true, true, true, 0,
       folderSize, false, false},
      {"CreateDirLeft",
       [&] {
         // Folder creation takes the folder to be created as its third item, a virtual child of
         // the folder it goes into.
         return new KWRObjectActionCreateDirLeft(srcFolder.get(), dDir.get(),
                                                 virtualIn(srcFolder, "ddir").get());
       },
       4, "Create dir \"%2$@\" from \"%1$@\"", "CreateDirLeft", KWCountCreatedLeft, true, 2, true,
       false, false, 0, 0, false, false},
      {"CreateDirRight",
       [&] {
         return new KWRObjectActionCreateDirRight(sDir.get(), dst.get(),
                                                  virtualIn(dst, "sdir").get());
       },
       5, "Create dir \"%1$@\" from \"%2$@\"", "CreateDirRight", KWCountCreatedRight, true, 2,
       true, true, false, 0, 0, false, true},
      {"CreateDirRightAndRename",
       [&] {
         return new KWRObjectActionCreateDirRightAndRename(sDir.get(), dst.get(), nullptr, "n");
       },
       5, "Create dir \"%1$@\" from \"%2$@\"", "CreateDirRight", KWCountCreatedRight, true, 2,
       true, true, false, 0, 0, false, true},
      {"SetDirInfo", [&] { return new KWRObjectActionSetDirInfo(sDir.get(), dDir.get()); }, 6,
       "Update \"%2$@\" informations", "UpdateFldrInfoRight", kNone, false, 3, false, true, false,
       0, 0, false, false},
      {"UpdateDirectoryDatabase",
       [&] { return new KWRObjectActionUpdateDirectoryDatabase(sDir.get(), dDir.get()); }, 6,
       "Update \"%2$@\" informations", "UpdateFldrInfoSync", kNone, false, 3, false, true, false,
       0, 0, false, false},
      {"DeleteLeft", [&] { return new KWRObjectActionDeleteLeft(sFile.get()); }, 8,
       "Removing \"%1$@\"", "DeleteLeft", KWCountDeletedLeft, true, 0, false, false, true, 0, 5,
       false, false},
      {"DeleteDirLeft", [&] { return new KWRObjectActionDeleteDirLeft(sDir.get()); }, 8,
       "Removing \"%1$@\"", "DeleteLeft", KWCountDeletedLeft, true, 1, true, false, true, 0,
       sDir->size(), false, false},
      {"OverwriteRight",
       [&] { return new KWRObjectActionOverwriteRight(sFile.get(), dFile.get()); }, 9,
       "Update \"%1$@\" data", "OverwriteRight", KWCountUpdatedRight, true, 2, false, true, false,
       5, 3, true, false},
      {"OverwriteLeft",
       [&] { return new KWRObjectActionOverwriteLeft(sFile.get(), dFile.get()); }, 10,
       "Update \"%1$@\" data", "OverwriteLeft", KWCountUpdatedLeft, true, 2, false, false, false,
       3, 5, true, false},
      {"MoveRight", [&] { return new KWRObjectActionMoveRight(sFile.get(), dFile.get()); }, 11,
       "Moving \"%1$@\" to \"%2$@\"", "MoveRight", KWCountUpdatedLeft, false, 2, false, true,
       false, 0, 0, false, false},
      {"MoveLeft", [&] { return new KWRObjectActionMoveLeft(sFile.get(), dFile.get()); }, 12,
       "Moving \"%2$@\" to \"%1$@\"", "MoveLeft", KWCountUpdatedLeft, false, 2, false, false,
       false, 0, 0, false, false},
      {"CopyAttributesLeft",
       [&] { return new KWRObjectActionCopyAttributesLeft(sDir.get(), dDir.get()); }, 60,
       "Update \"%1$@\"", "CopyAttrLeft", KWCountUpdatedLeft, true, 2, true, false, false, 0, 0,
       true, false},
      {"CopyAttributesRight",
       [&] { return new KWRObjectActionCopyAttributesRight(sFile.get(), dFile.get()); }, 61,
       "Update \"%2$@\"", "CopyAttrRight", KWCountUpdatedRight, true, 2, false, true, false, 0, 0,
       true, true},
      {"CreateHardLinkRight",
       [&] { return new KWRObjectActionCreateHardLinkRight(dFile.get(), dDir.get(), ""); }, 62,
       linkMessage, "CreateHardLinkRight", KWCountLinkedRight, true, 2, false, true, false, 0, 0,
       false, false},
      {"CreateHardLinkLeft",
       [&] { return new KWRObjectActionCreateHardLinkLeft(sFile.get(), sDir.get(), ""); }, 63,
       linkMessage, "CreateHardLinkLeft", KWCountLinkedLeft, true, 2, false, false, false, 0, 0,
       false, false},
      {"OverwriteHardLinkRight",
       [&] { return new KWRObjectActionOverwriteHardLinkRight(dFile.get(), dFile.get()); }, 64,
       linkMessage, "CreateHardLinkRight", KWCountLinkedRight, true, 2, false, true, false, 0, 0,
       false, false},
      {"OverwriteHardLinkLeft",
       [&] { return new KWRObjectActionOverwriteHardLinkLeft(sFile.get(), sFile.get()); }, 65,
       linkMessage, "CreateHardLinkLeft", KWCountLinkedLeft, true, 2, false, false, false, 0, 0,
       false, false},
      {"Unknown (conflict)",
       [&] {
         // The unresolved action reports type -1, no stats and the conflict picture because it
         // carries a 12002 error.
         return new KWRObjectActionUnknown(sFile.get(), dFile.get(),
                                           new KWRCopyObjectException(12002));
       },
       -1, "Unknown action (conflict) between \"%@\" and \"%@\"", "Conflict", KWCountUpdatedLeft,
       false, 2, false, true, false, 0, 0, false, false},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // Owned here, so each row's action is deleted before the next is made.
    std::unique_ptr<KWRObjectAction> action(k.make());
    EXPECT_EQ(action->getTypeId(), k.type);
    EXPECT_EQ(action->copyDisplayedMessage(), k.message);
    EXPECT_EQ(action->getActionAttributedStringFileName(), k.picture);
    EXPECT_EQ(counterOf(*action), k.counter);
    EXPECT_EQ(action->shouldCountInStats(), k.stats);
    EXPECT_EQ(action->weight(), k.weight);
    EXPECT_EQ(action->isThisActionDoneOnDirectories(), k.onDirectories);
    EXPECT_EQ(action->isToRight(), k.toRight);
    EXPECT_EQ(action->isDelete(), k.isDelete);
    EXPECT_EQ(action->sizeToCopy(), k.sizeToCopy);
    EXPECT_EQ(action->sizeDeleted(), k.sizeDeleted);
    // Nothing has run yet, so every kind starts with no bytes copied.
    EXPECT_EQ(action->sizeCopied(), 0u);
    EXPECT_EQ(action->canHandleStop(), k.canHandleStop);
    EXPECT_EQ(action->rightObjectShouldBeDeletedDurngMove(), k.rightGoesInMove);
    // The replayed database items stand for the side being written; a hard link's existing
    // item is on that side too.
    bool link = k.type >= 62 && k.type <= 65;
    EXPECT_EQ(action->replaceRightItemWithDatabase(), k.toRight);
    EXPECT_EQ(action->replaceLeftItemWithDatabase(), link ? k.toRight : !k.toRight);
    tdm::Dictionary plist = action->copyPropertyListValue();
    EXPECT_EQ(plist.get("type").asInt(), k.type);
    EXPECT_EQ(plist.get("displayedMessage").asString(), k.message);
    // The size stored in the property list is displayedSizeToCopy, not sizeToCopy.
    EXPECT_EQ(plist.get("sizeToCopy").asInt(), static_cast<int64_t>(action->displayedSizeToCopy()));
    // Cancelling undoes the marks a deletion puts on its item, as the deletion test shows, so
    // later rows that reuse sFile, sDir or dDir see them unmarked.
    action->cancel();
  }
}

// Returns keys in the dictionary's iteration order; the tests compare that order exactly, so
// adding or reordering keys in a property list breaks them.
std::vector<std::string> keysOf(const tdm::Dictionary& plist) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : plist)
    keys.push_back(key);
  return keys;
}

TEST_F(KWRObjectActionKindsTest, PropertyListsCarryTheTemplateAndTheNamesBesideIt) {
  KWRObjectActionCopyRight copy(sFile.get(), dst.get());
  tdm::Dictionary plist = copy.copyPropertyListValue();
  // A copy to the right carries both sides' URLs, names and folder flags. The source name is the
  // file, and the destination name is the folder copied into.
  EXPECT_EQ(keysOf(plist),
            (std::vector<std::string>{"leftURL", "rightURL", "displayedMessage", "sourceName",
                                      "destinationName", "type", "sizeCopied", "trueSizeCopied",
                                      "sizeToCopy", "rightIsDir", "leftIsDir"}));
  EXPECT_EQ(plist.get("leftURL").asString(), sFile->copyURL().absoluteString());
  EXPECT_EQ(plist.get("sourceName").asString(), "s.txt");
  EXPECT_EQ(plist.get("destinationName").asString(), "dst");
  EXPECT_TRUE(plist.get("rightIsDir").asBool());
  EXPECT_FALSE(plist.get("leftIsDir").asBool());

  // A deletion has no left object: no left keys.
  KWRObjectActionDeleteRight deletion(dFile.get());
  EXPECT_EQ(keysOf(deletion.copyPropertyListValue()),
            (std::vector<std::string>{"rightURL", "displayedMessage", "destinationName", "type",
                                      "sizeCopied", "trueSizeCopied", "sizeToCopy", "rightIsDir"}));
  deletion.cancel();

  // An item that is gone has no URL, but its name still travels.
  Ref gone = virtualIn(srcFolder, "gone.txt");
  // The virtual item was never refreshed, so it has no file behind it.
  KWRObjectActionCopyRight orphan(gone.get(), dst.get());
  plist = orphan.copyPropertyListValue();
  EXPECT_FALSE(plist.has("leftURL"));
  EXPECT_EQ(plist.get("sourceName").asString(), "gone.txt");

  // A folder created under a new name is shown under that name.
  KWRObjectActionCreateDirRightAndRename renamed(sDir.get(), dst.get(), nullptr, "Backup 2");
  EXPECT_EQ(renamed.copyPropertyListValue().get("destinationName").asString(), "Backup 2");

  // A name that is not UTF-8 crosses the binary form the action lists travel in and the XML
  // form of the progress unchanged.
  const std::string odd = "caf\xE9-\xC3\xA9t\xC3\xA9.txt";
  dir_.file("src/" + odd, "x");
  Ref oddFile = object("src/" + odd);
  KWRObjectActionCopyRight oddCopy(oddFile.get(), dst.get());
  // Wraps the preview in an array, the shape in which action lists are archived, before both round
  // trips.
  tdm::Value listed = tdm::Array{oddCopy.copyPreviewPropertyListValue()};
  auto fromBinary = tdm::unarchiveValue(tdm::archiveValue(listed));
  auto fromXml = tdm::plist::parse(tdm::plist::toXml(listed));
  for (const auto& back : {fromBinary, fromXml}) {
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0)["sourceName"].asString(), odd);
    // The whole value must come back equal, not only the name.
    EXPECT_EQ(*back, listed);
  }
}

TEST_F(KWRObjectActionKindsTest, PreviewOffersPerformAndDisableWithAStableIndex) {
  // Real indexes come from one counter shared by all actions: each new action takes the next value
  // and keeps it.
  KWRObjectActionCopyRight first(sFile.get(), dst.get());
  KWRObjectActionCopyRight second(sFile.get(), dst.get());
  uint64_t index = first.getRealIndex();
  EXPECT_GE(index, 1u);
  EXPECT_EQ(second.getRealIndex(), index + 1);
  EXPECT_EQ(first.getRealIndex(), index);

  tdm::Dictionary preview = first.copyPreviewPropertyListValue();
  EXPECT_EQ(preview.get("realIndex").asInt(), static_cast<int64_t>(index));
  EXPECT_EQ(preview.get("AttrStringFileName").asString(), "CopyRight");
  const tdm::Array& choices = preview.get("OtherPossibleActions").asArray();
  // An ordinary action offers itself at tag 0 and Disable at tag 1; the Disable entry has no type
  // key.
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0]["tag"].asInt(), 0);
  EXPECT_EQ(choices[0]["type"].asInt(), 2);
  EXPECT_EQ(choices[0]["AttrStringFileName"].asString(), "CopyRight");
  EXPECT_EQ(choices[1].asDictionary(),
            (tdm::Dictionary{{"AttrStringFileName", "Disable"}, {"tag", 1}}));
}

TEST(KWRObjectActionTest, ADisabledActionDoesNothingAndRecordsThirteenThousand) {
  ProbeAction action;
  // A disabled action skips its work in run and instead records error 13000 with OS code 4002 in
  // the OS status domain.
  action.setTag(KWRActionTagDisabled);
  action.run();
  EXPECT_EQ(action.runs, 0);
  ASSERT_NE(action.getError(), nullptr);
  EXPECT_EQ(action.getError()->getKWRErrorCode(), 13000);
  EXPECT_EQ(action.getError()->getOSErrorCode(), 4002);
  EXPECT_EQ(action.getError()->getDomain(), KWRNSOSStatusErrorDomain);
}

TEST(KWRObjectActionTest, OnlyFatalErrorsLeaveRun) {
  // An item-level error such as 10340 is recorded on the action, and run returns normally.
  auto itemError = actions_test::failingAction(10340);
  itemError->run();
  ASSERT_NE(itemError->getError(), nullptr);
  EXPECT_EQ(itemError->getError()->getKWRErrorCode(), 10340);

  // Codes 100 and 9999 leave run as a thrown exception pointer, which the catch adopts, and
  // nothing is recorded on the action.
  for (int fatal : {100, 9999}) {
    auto action = actions_test::failingAction(fatal);
    try {
      action->run();
      ADD_FAILURE() << fatal << " did not leave run()";
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      EXPECT_EQ(e->getKWRErrorCode(), fatal);
    }
    EXPECT_EQ(action->getError(), nullptr);
  }

  // The base action has no work of its own.
  struct Bare : KWRObjectAction {
    Bare() : KWRObjectAction(nullptr, nullptr) {}
    int getTypeId() override { return 7; }
  } bare;
  bare.run();
  ASSERT_NE(bare.getError(), nullptr);
  EXPECT_EQ(bare.getError()->getKWRErrorCode(), 10000);
  EXPECT_EQ(bare.copyDisplayedMessage(), "com.norvane.tidemark 7");
}

TEST_F(KWRObjectActionKindsTest, DeletionsMarkTheirItemsUntilCancelled) {
  // Constructing a deletion marks its item at once, in both the hard-link flag and the item flags;
  // cancel clears both.
  auto* deletion = new KWRObjectActionDeleteDirRight(dDir.get());
  EXPECT_EQ(dDir->getHardLinkFlag(), kKWRHardLinkScheduledForDeletion);
  EXPECT_TRUE(dDir->flags() & kKWRFSObjectScheduledForDeletion);
  deletion->cancel();
  EXPECT_EQ(dDir->getHardLinkFlag(), kKWRHardLinkNone);
  EXPECT_FALSE(dDir->flags() & kKWRFSObjectScheduledForDeletion);
  delete deletion;

  KWRObjectActionDeleteLeft file(sFile.get());
  EXPECT_EQ(sFile->getHardLinkFlag(), kKWRHardLinkScheduledForDeletion);
  file.cancel();
  EXPECT_EQ(sFile->getHardLinkFlag(), kKWRHardLinkNone);

  // An overwrite marks the destination file as pending rather than scheduled for deletion.
  KWRObjectActionOverwriteRight overwrite(sFile.get(), dFile.get());
  EXPECT_EQ(dFile->getHardLinkFlag(), kKWRHardLinkPending);
}

TEST_F(KWRObjectActionKindsTest, FoldersToBeCreatedInheritThePackageState) {
  Ref created = virtualIn(dst, "Tool.app");
  // Creating a folder copies the source's package flag onto the folder to be created; a plain
  // source leaves it clear.
  KWRObjectActionCreateDirRight create(package.get(), dst.get(), created.get());
  EXPECT_TRUE(created->flags() & kKWRFSObjectIsPackage);
  Ref plain = virtualIn(dst, "sdir");
  KWRObjectActionCreateDirRight createPlain(sDir.get(), dst.get(), plain.get());
  EXPECT_FALSE(plain->flags() & kKWRFSObjectIsPackage);
  // copyFolderToBeCreated hands back a new reference to the same object, so it is adopted and
  // released here.
  Ref owned = Ref::adopt(create.copyFolderToBeCreated());
  EXPECT_EQ(owned.get(), created.get());

  // Folder information: each side takes the package state of the other.
  Ref other = virtualIn(dst, "Other.app");
  // SetDirInfo passes the package state across too, here from the package source to a fresh
  // virtual item.
  KWRObjectActionSetDirInfo info(package.get(), other.get());
  EXPECT_TRUE(other->flags() & kKWRFSObjectIsPackage);
}

TEST_F(KWRObjectActionKindsTest, CopiesOfAFileTheScannerRefusesAreNotPlanned) {
  // The scanner refuses access to this file; the test is skipped where the system offers no
  // permission events.
  std::string infected = dir_.file("src/infected.bin", "X5O!");
  Ref source = Ref::adopt(new KWRLocalFSObjectInfo(infected));
  tdm::test::RefusingScanner scanner(infected);
  if (!scanner.active()) GTEST_SKIP() << "no fanotify permission events here";
  KWRCopySettings settings;
  // With scanning on in the current global settings, every constructor that would copy this file
  // throws 10100, whether the file is the left source or the right one.
  settings.params.enableSNL = true;
  KWRCopySettings::setCurrent(&settings);
  auto errorOf = [](const std::function<void()>& make) {
    try {
      make();
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      return e->getKWRErrorCode();
    }
    return 0;
  };
  EXPECT_EQ(errorOf([&] { KWRObjectActionCopyRight copy(source.get(), dst.get()); }), 10100);
  EXPECT_EQ(errorOf([&] { KWRObjectActionCopyLeft copy(srcFolder.get(), source.get()); }), 10100);
  EXPECT_EQ(errorOf([&] { KWRObjectActionOverwriteRight copy(source.get(), dFile.get()); }), 10100);
  // Without scanning, the copy is planned.
  settings.params.enableSNL = false;
  EXPECT_EQ(errorOf([&] { KWRObjectActionCopyRight copy(source.get(), dst.get()); }), 0);
  // Clears the global settings pointer so later tests do not see this local object after it is
  // destroyed.
  KWRCopySettings::setCurrent(nullptr);
}

}  // namespace
