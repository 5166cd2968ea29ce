/*
 * Checks the read-only destination database: how `serialize` lays out its tree of records followed
 * by a binary property list, and that reading those bytes back rebuilds an equal database. The
 * fixture builds databases, reads bytes while capturing the error number, and appends file items
 * to folders. Other tests cover how the latest medium is chosen, the rejection of truncated or
 * damaged input, and the reservation of data names with its growing size estimate. The last two
 * write media into scratch folders and restore files through a `KWRReadOnlyDatabaseManager`, one
 * of them split across two media mounted one after the other.
 */
#include "engine/database/KWRReadOnlyDestinationDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRDatabaseNotMountedException.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFile.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFolder.h"
#include "engine/fs/CopyTestSupport.h"
#include "support/FileUtil.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

namespace {

using DatabaseRef = KWRObjectRef<KWRReadOnlyDestinationDatabase>;
using ItemRef = KWRObjectRef<KWRReadOnlyDestinationDatabaseItem>;

class DestinationDatabaseTest : public ::testing::Test {
 protected:
  // Creates the engine temp folder before every test; the test stops here if that fails.
  void SetUp() override { ASSERT_TRUE(tdm::makeDirectories(tdm::paths::engineTempFolder())); }

  DatabaseRef newDatabase(KWRFSObjectInfo* realRoot = nullptr) {
    // `realRoot` stays null for databases that only live in memory and are serialized to bytes.
    return DatabaseRef::adopt(new KWRReadOnlyDestinationDatabase(realRoot, nullptr));
  }
  // A database read from bytes; the error number raised otherwise.
  DatabaseRef read(const std::string& bytes, int32_t* error = nullptr) {
    DatabaseRef database = newDatabase();
    try {
      // Failures arrive as a thrown pointer; wrapping it in `KWRCopyObjectExceptionPtr` takes
      // ownership of it. An empty reference is returned so callers can test the result as a
      // boolean, and every failure must carry an info dictionary.
      database->readFromBytes(bytes);
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      if (error != nullptr) *error = e->getKWRErrorCode();
      EXPECT_NE(e->getInfoDict(), nullptr);
      return {};
    }
    return database;
  }
  KWRReadOnlyDestinationDatabaseFile* addFile(KWRReadOnlyDestinationDatabaseFolder* folder,
                                              const std::string& name) {
    // Marked as existing and appended to the folder; the raw pointer is returned without being
    // wrapped in a reference.
    auto* file = new KWRReadOnlyDestinationDatabaseFile(folder->database(), name, folder);
    file->setFlags(kKWRFSObjectExists);
    folder->appendChild(file);
    return file;
  }

  tdm::test::TempRoot root_;
};

// Two lowercase hex digits per byte, separated by spaces: bytes 0x01 0x00 give "01 00", and empty
// input gives "".
std::string hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 0xf];
  }
  return text;
}

TEST_F(DestinationDatabaseTest, EmptyDatabaseIsTheRootRecordThenTheBinaryPropertyList) {
  tdm::test::ScratchFolder scratch;
  auto realRoot = copytest::object(scratch.folder("abc"));
  DatabaseRef database = newDatabase(realRoot.get());
  database->addBackupMedia("M1", "abc", 1);
  database->setFinished(true);
  std::string bytes = database->serialize();

  // Kind 1, the name as UTF-16BE with its length, then only zeros up to the child count.
  ASSERT_GT(bytes.size(), 117u);
  // Byte 0 is the kind; bytes 1 and 2 hold 6, the byte length of "abc" in UTF-16; bytes 3 to 8
  // hold the name. The 114 zero bytes then run from 9 to 122, so the property list starts at 123.
  EXPECT_EQ(hex(bytes.substr(0, 9)), "01 00 06 00 61 00 62 00 63");
  EXPECT_EQ(bytes.substr(9, 78 + 32 + 4), std::string(114, '\0'));
  EXPECT_EQ(bytes.substr(123, 8), "bplist00");

  DatabaseRef back = read(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getBackupUUID(), database->getBackupUUID());
  // The backup UUID is generated, and 36 characters is the length of a UUID in text form.
  EXPECT_EQ(back->getBackupUUID().size(), 36u);
  EXPECT_TRUE(back->isFinished());
  EXPECT_EQ(back->lastestUUID(), "M1");
  EXPECT_EQ(back->copyInfosForMedia("M1")["KWRMediaNumber"].asInt(), 1);
  // Serializing what was read gives the same bytes, so nothing is lost or reordered in the round
  // trip.
  EXPECT_EQ(back->serialize(), bytes);
}

TEST_F(DestinationDatabaseTest, RecordsKeepEveryFieldNamesAndPlacesOfData) {
  DatabaseRef database = newDatabase();
  auto root =
      KWRObjectRef<KWRReadOnlyDestinationDatabaseFolder>::adopt(database->copyDatabaseRootItem());
  KWRFSObjectInfo* made = nullptr;
  root->createSubFolder("d", &made, nullptr);
  auto folder = KWRObjectRef<KWRFSObjectInfo>::adopt(made);
  auto* sub = static_cast<KWRReadOnlyDestinationDatabaseFolder*>(folder.get());

  // A colon, a space and two bytes that are not valid text test that names are kept byte for byte.
  KWRReadOnlyDestinationDatabaseFile* whole = addFile(sub, "a:b \xff\xfe name");
  KWRDatabaseCatalogRecord record;
  record.nodeID = 77;
  record.createDate = tdm::CatalogDate{1, 2, 3};
  record.userID = 1001;
  record.mode = 0100640;
  record.dataLogicalSize = 10;
  // The first and the last positions of the two Finder info fields are set, so their full extent
  // must survive.
  record.finderInfo[0] = 'T';
  record.extFinderInfo[15] = 9;
  whole->setRecord(record);
  // The data name on the medium differs from the item's own name, and both must come back.
  whole->setBurnDestination("MEDIUM-A", "a:b \xff\xfe name (2)", 0, 0, 0, 0);

  // 10 MB written as 6 MB on A and 4 MB on B: complete only with the second part.
  KWRReadOnlyDestinationDatabaseFile* split = addFile(sub, "big");
  split->setBurnDestination("A", "big", 0, 6'000'000, 0, 10'000'000);
  EXPECT_TRUE(split->isSplitted());
  EXPECT_FALSE(split->isComplete());
  // The second part starts at offset 6,000,000 and adds 4,000,000 bytes, reaching the 10,000,000
  // total.
  split->setBurnDestination("B", "big", 6'000'000, 4'000'000, 0, 10'000'000);
  EXPECT_TRUE(split->isComplete());
  addFile(root.get(), "nowhere");
  database->addBackupMedia("A", "dest", 1);

  std::string bytes = database->serialize();
  // The creation date of the first file: fraction, low seconds, high seconds.
  size_t name = bytes.find(std::string("\0a\0:\0b", 6));
  ASSERT_NE(name, std::string::npos);
  // Eleven 16-bit units: the two invalid bytes take one unit each.
  size_t nameLength = 2 * 11;  // "a:b ", two escaped bytes, " name"
  EXPECT_EQ(hex(bytes.substr(name + nameLength + 10, 8)), "00 03 00 00 00 02 00 01");
  // A file without a medium, data name or part list stores three zero lengths.
  size_t nowhere = bytes.find(std::string("\0n\0o\0w\0h\0e\0r\0e", 14));
  ASSERT_NE(nowhere, std::string::npos);
  // Past the name and the fixed-size fields, eight zero bytes hold the empty lengths.
  EXPECT_EQ(bytes.substr(nowhere + 14 + 78 + 32 + 1, 8), std::string(8, '\0'));

  DatabaseRef back = read(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serialize(), bytes);
  // Paths are relative to the root and joined with "/"; the colon inside the name is not a
  // separator.
  auto readWhole = ItemRef::adopt(back->copyItemAtPath("d/a:b \xff\xfe name"));
  ASSERT_TRUE(readWhole);
  auto* file = dynamic_cast<KWRReadOnlyDestinationDatabaseFile*>(readWhole.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->record(), record);
  EXPECT_EQ(file->mediaUUID(), "MEDIUM-A");
  EXPECT_EQ(file->dataName(), "a:b \xff\xfe name (2)");
  EXPECT_TRUE(file->exists());
  auto readSplit = ItemRef::adopt(back->copyItemAtPath("d/big"));
  auto* parts = dynamic_cast<KWRReadOnlyDestinationDatabaseFile*>(readSplit.get());
  ASSERT_NE(parts, nullptr);
  ASSERT_EQ(parts->partList().size(), 2u);
  EXPECT_EQ(parts->partList().at(1)["KWROffset"].asInt(), 6'000'000);
  EXPECT_EQ(parts->partList().at(1)["KWRWrittenCDUUID"].asString(), "B");
  // A path with no item yields an empty reference rather than an error.
  EXPECT_FALSE(ItemRef::adopt(back->copyItemAtPath("d/missing")));
}

// The tree of an empty database followed by a property list of our choosing.
std::string withPropertyList(const tdm::Value& list) {
  // Root kind 1, a zero name length, the fixed fields and a zero child count: the same 117 bytes
  // that precede the list in an empty database.
  std::string tree(1, '\1');
  tree += std::string(2 + 78 + 32 + 4, '\0');
  return tree + tdm::plist::toBinary(list);
}

tdm::Dictionary medium(double created) {
  return tdm::Dictionary{{"KWRMediaName", "dest"},
                         {"KWRMediaNumber", 1},
                         {"KWRMediaCreationDate", tdm::Date{created}}};
}

TEST_F(DestinationDatabaseTest, LatestMediumIsTheOneCreatedLast) {
  // Y was created last (300), so it is the latest, although its key sits between X and Z.
  tdm::Dictionary media{{"X", medium(100)}, {"Y", medium(300)}, {"Z", medium(200)}};
  DatabaseRef database = read(withPropertyList(
      tdm::Dictionary{{"KWRBackupUUID", "B"}, {"KWRMediasList", media}, {"KWRIsFinished", 1}}));
  ASSERT_TRUE(database);
  EXPECT_EQ(database->lastestUUID(), "Y");
  EXPECT_EQ(database->copyExecutionDates().size(), 3u);
  // Only the boolean true finishes a backup.
  EXPECT_FALSE(database->isFinished());
}

TEST_F(DestinationDatabaseTest, DamagedFilesAreRejectedWithAReason) {
  DatabaseRef good = newDatabase();
  auto root =
      KWRObjectRef<KWRReadOnlyDestinationDatabaseFolder>::adopt(good->copyDatabaseRootItem());
  addFile(root.get(), "f")->setBurnDestination("A", "f", 0, 10, 0, 20);
  good->addBackupMedia("A", "dest", 1);
  std::string valid = good->serialize();
  ASSERT_TRUE(read(valid));

  // Every cut of a valid file.
  for (size_t length = 0; length < valid.size(); length += (length < 400 ? 1 : 37)) {
    int32_t error = 0;
    EXPECT_FALSE(read(valid.substr(0, length), &error)) << length;
    EXPECT_EQ(error, 2001) << length;
  }

  // A root record with a 2-byte name and a child count of 1, followed by the start of a child
  // record of kind 0 whose name length byte and name come from `utf16`.
  auto named = [](const std::string& utf16) {
    std::string bytes(1, '\1');
    bytes += std::string(1, '\0') + static_cast<char>(2);
    bytes += std::string(2 + 78 + 32, '\0');
    bytes += std::string("\0\0\0\1", 4);
    bytes += '\0';
    bytes += std::string(1, '\0') + static_cast<char>(utf16.size());
    bytes += utf16;
    return bytes;
  };
  // Completes the child record with its fixed fields and empty lengths, then appends a valid
  // property list, so only the name makes each case invalid.
  std::string tail = std::string(78 + 32 + 1, '\0') + std::string(8, '\0') +
                     tdm::plist::toBinary(good->propertyList());
  // A binary property list whose array holds itself.
  std::string cycle = "bplist00";
  cycle += std::string("\xa1\x00\x08", 3);
  cycle += std::string(6, '\0') + "\1\1" + std::string(7, '\0') + "\1" + std::string(8, '\0') +
           std::string(7, '\0') + "\x0a";
  tdm::Value mediaAsArray =
      tdm::Dictionary{{"KWRBackupUUID", "B"}, {"KWRMediasList", tdm::Array{1}}};
  tdm::Value badDate = tdm::Dictionary{
      {"KWRBackupUUID", "B"},
      {"KWRMediasList",
       tdm::Dictionary{{"X", tdm::Dictionary{{"KWRMediaName", "d"},
                                             {"KWRMediaNumber", 1},
                                             {"KWRMediaCreationDate", "yesterday"}}}}}};
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"name ..", named(std::string("\0.\0.", 4)) + tail},
      {"name with a slash", named(std::string("\0a\0/", 4)) + tail},
      {"name with NUL", named(std::string("\0a\0\0", 4)) + tail},
      {"empty name", named("") + tail},
      {"odd string length", named(std::string("\0a\0", 3)) + tail},
      {"children beyond the file",
       std::string(1, '\1') + std::string(2 + 78 + 32, '\0') + "\xff\xff\xff\xff" + tail},
      {"root is a file", std::string(1, '\0') + std::string(2 + 78 + 32 + 1 + 8, '\0') +
                             tdm::plist::toBinary(good->propertyList())},
      {"no property list", valid.substr(0, valid.find("bplist00"))},
      {"XML property list",
       valid.substr(0, valid.find("bplist00")) + tdm::plist::toXml(good->propertyList())},
      {"property list is an array", withPropertyList(tdm::Array{1, 2})},
      {"no media list", withPropertyList(tdm::Dictionary{{"KWRBackupUUID", "B"}})},
      {"media list of wrong type", withPropertyList(mediaAsArray)},
      {"creation date of wrong type", withPropertyList(badDate)},
      {"property list cycle", withPropertyList(tdm::Value()).substr(0, 117) + cycle},
  };
  for (const Case& c : cases) {
    int32_t error = 0;
    EXPECT_FALSE(read(c.bytes, &error)) << c.what;
    EXPECT_EQ(error, 2001) << c.what;
  }
}

TEST_F(DestinationDatabaseTest, DataNamesAreUniquePerMediumAndSizeIsEstimatedAhead) {
  DatabaseRef database = newDatabase();
  // Each call reserves the name it returns, so repeating "a" yields "a (2)", then "a (3)".
  EXPECT_EQ(database->copyProposedDataFolderItemForName("a"), "a");
  EXPECT_EQ(database->copyProposedDataFolderItemForName("a"), "a (2)");
  EXPECT_EQ(database->copyProposedDataFolderItemForName("a"), "a (3)");

  // The first call is taken as exact; the two later calls each add 2000 more on top of a quarter
  // of it. With an exact size of 800, the expected values are 3000 and then 5000.
  uint64_t exact = database->size();
  EXPECT_EQ(database->size(), exact + exact / 4 + 2000);
  EXPECT_EQ(database->size(), exact + exact / 4 + 4000);
}

// A medium written through a local folder: the data land in "Data", the database file at the
// root; read back through the manager, a file is restored with its data and record, and a
// link made from it shares its data.
TEST_F(DestinationDatabaseTest, WrittenMediumIsReadBackAndRestored) {
  tdm::test::ScratchFolder scratch;
  std::string source = scratch.file("report.txt", "quarterly numbers");
  scratch.setModificationTime("report.txt", 1600000000);
  scratch.folder("medium");
  scratch.folder("restored");
  // Kept alive until the end of the test, so every copy below runs with these settings.
  copytest::WithSettings settings(copytest::rootParams());

  auto mediumRoot = copytest::object(scratch / "medium");
  DatabaseRef writer = newDatabase(mediumRoot.get());
  writer->setMediaNuber(1);
  auto root =
      KWRObjectRef<KWRReadOnlyDestinationDatabaseFolder>::adopt(writer->copyDatabaseRootItem());
  auto sourceFile = copytest::object(source);
  root->addFileFrom(sourceFile.get(), "report.txt", nullptr, nullptr);
  // A second name for the same catalog item.
  root->hardLinkFrom(root->childNamed("report.txt"), "same.txt", nullptr);
  writer->setFinished(true);
  writer->finishDestination();

  std::string copied;
  ASSERT_TRUE(tdm::readFile(scratch / "medium/Data/report.txt", &copied));
  EXPECT_EQ(copied, "quarterly numbers");

  KWRReadOnlyDatabaseManager manager;
  // Registered before volumes appear and cleared before `manager` goes out of scope, so the shared
  // pointer never outlives it.
  KWRReadOnlyDatabaseManager::sSharedInstance = &manager;
  manager.volumeAppeared(scratch / "medium");
  DatabaseRef mounted = DatabaseRef::adopt(manager.copyLatestMountedDatabase(true));
  ASSERT_TRUE(mounted);
  EXPECT_EQ(mounted->getBackupUUID(), writer->getBackupUUID());
  auto link = ItemRef::adopt(mounted->copyItemAtPath("same.txt"));
  ASSERT_TRUE(link);
  auto restoredFolder = copytest::object(scratch / "restored");
  // The restore goes through the link's name, so getting the report's text back shows the link
  // shares the file's data.
  link->copyTo(restoredFolder.get(), "same.txt", nullptr, nullptr);
  KWRReadOnlyDatabaseManager::sSharedInstance = nullptr;

  ASSERT_TRUE(tdm::readFile(scratch / "restored/same.txt", &copied));
  EXPECT_EQ(copied, "quarterly numbers");
  auto restored = copytest::object(scratch / "restored/same.txt");
  // The restored file keeps the source's modification date.
  EXPECT_EQ(restored->copyModificationDate(), sourceFile->copyModificationDate());
}

// A file split over two media: with only the second mounted, the restore asks for the first
// (parts go back in order); once both are there the file is whole.
TEST_F(DestinationDatabaseTest, SplitFileIsRestoredPartByPartAsMediaAreMounted) {
  tdm::test::ScratchFolder scratch;
  std::string data(1000, 'x');
  // Letters cycle a to z, so a part placed at the wrong offset changes the result.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<char>('a' + i % 26);
  scratch.file("whole", data);
  scratch.folder("restored");
  scratch.folder("m1");
  scratch.folder("m2");
  copytest::WithSettings settings(copytest::rootParams());
  auto sourceFile = copytest::object(scratch / "whole");

  // Each medium holds its part in "Data" and the catalog as it stood when it was completed.
  scratch.folder("m1/Data");
  scratch.folder("m2/Data");
  // The first 600 bytes on m1 and the remaining 400 on m2, matching the two parts recorded below.
  scratch.file("m1/Data/whole", data.substr(0, 600));
  scratch.file("m2/Data/whole", data.substr(600));
  DatabaseRef catalog = newDatabase();
  auto root =
      KWRObjectRef<KWRReadOnlyDestinationDatabaseFolder>::adopt(catalog->copyDatabaseRootItem());
  KWRReadOnlyDestinationDatabaseFile* file = addFile(root.get(), "whole");
  file->copyAttributesFrom(sourceFile.get(), nullptr);
  file->setBurnDestination("A", "whole", 0, 600, 0, 1000);
  file->setBurnDestination("B", "whole", 600, 400, 0, 1000);
  catalog->addBackupMedia("A", "dest", 1);
  // m1's catalog knows only medium A. m2's is written after B is added and the backup is finished,
  // so the mounted m2 carries the catalog with both parts.
  ASSERT_TRUE(tdm::writeFileAtomically(scratch / "m1/.TDMCD.plist", catalog->serialize()));
  catalog->addBackupMedia("B", "dest", 2);
  catalog->setFinished(true);
  ASSERT_TRUE(tdm::writeFileAtomically(scratch / "m2/.TDMCD.plist", catalog->serialize()));
  std::string firstMedium = "A";

  KWRReadOnlyDatabaseManager manager;
  KWRReadOnlyDatabaseManager::sSharedInstance = &manager;
  // Only m2 is mounted, so the first part, on medium A, cannot be read yet.
  manager.volumeAppeared(scratch / "m2");
  DatabaseRef mounted = DatabaseRef::adopt(manager.copyLatestMountedDatabase(true));
  ASSERT_TRUE(mounted);
  auto item = ItemRef::adopt(mounted->copyItemAtPath("whole"));
  ASSERT_TRUE(item);
  auto restoredFolder = copytest::object(scratch / "restored");
  std::string missing;
  try {
    item->copyTo(restoredFolder.get(), "whole", nullptr, nullptr);
  } catch (KWRDatabaseNotMountedException* raw) {
    std::unique_ptr<KWRDatabaseNotMountedException> e(raw);
    missing = e->copyMediaUUID();
  }
  EXPECT_EQ(missing, firstMedium);
  manager.volumeAppeared(scratch / "m1");
  // The same item, retried once m1 has appeared, now finds both parts and writes the whole file.
  item->copyTo(restoredFolder.get(), "whole", nullptr, nullptr);
  KWRReadOnlyDatabaseManager::sSharedInstance = nullptr;

  std::string restored;
  ASSERT_TRUE(tdm::readFile(scratch / "restored/whole", &restored));
  EXPECT_EQ(restored, data);
}

}  // namespace
