// Synchronisation records: how a record is made from two items, and the record file written
// into a right folder and read back (through the look-up cache) as outside input.
#include "engine/compare/KWRDBInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/compare/KWRDBInfoLookup.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/CatalogInfo.h"
#include "support/KWRErrorNumbers.h"
#include "support/PropertyList.h"

namespace {

using tdm::test::ScratchFolder;
using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// Builds one side's catalog entry with a fixed owner, group, mode, access and data size of 10, so
// two entries made with the same seconds differ only in node number and each case changes one
// field at a time.
tdm::CatalogInfo item(int64_t seconds, uint64_t node) {
  tdm::CatalogInfo info;
  info.contentModDate = {seconds, 0};
  info.nodeID = node;
  info.userID = 501;
  info.groupID = 20;
  info.mode = 0100644;
  info.userAccess = 7;
  info.dataLogicalSize = 10;
  return info;
}

// Goes through file time so that checks compare against plain Unix seconds such as t rather than
// the record's own date layout.
int64_t contentSeconds(const KWRDBInfo& record) {
  return record.contentModDate().toFileTime().seconds;
}

// Every case starts from a pair in step, left node 11 and right node 22, both dated t, then
// applies only its own change, so a check sees the effect of exactly one difference.
TEST(KWRDBInfoTest, RecordOfAPairOrOfOneItem) {
  const int64_t t = 1700000000;
  struct Case {
    const char* what;
    std::function<void(tdm::CatalogInfo*, tdm::CatalogInfo*)> change;
    std::function<void(const KWRDBInfo&)> check;
  };
  const Case cases[] = {
      {"in step: the right item's information and both node numbers", nullptr,
       [&](const KWRDBInfo& r) {
         EXPECT_EQ(contentSeconds(r), t);
         EXPECT_EQ(r.leftNodeNumber(), 11u);
         EXPECT_EQ(r.rightNodeNumber(), 22u);
         EXPECT_EQ(r.mode(), 0100644);
         EXPECT_EQ(r.u(88, 8), 10u);
       }},
      {"dates 3 s apart: the marker date",
       [](tdm::CatalogInfo* l, tdm::CatalogInfo*) { l->contentModDate.seconds += 3; },
       [](const KWRDBInfo& r) {
         // A 3 s gap gives the fixed marker date {1, 1, 1} instead of either side's date, while
         // the next case shows a 2 s gap still keeps the right item's date, so the cut lies
         // between 2 and 3 seconds.
         EXPECT_EQ(r.contentModDate(), (tdm::CatalogDate{1, 1, 1}));
       }},
      {"dates 2 s apart: the right item's date",
       [](tdm::CatalogInfo* l, tdm::CatalogInfo*) { l->contentModDate.seconds += 2; },
       [&](const KWRDBInfo& r) { EXPECT_EQ(contentSeconds(r), t); }},
      {"permissions differ: the sums, matching neither side",
       [](tdm::CatalogInfo* l, tdm::CatalogInfo*) { l->mode = 0100600; },
       [](const KWRDBInfo& r) {
         // The sum is taken in 16 bits: 0100600 + 0100644 is 33152 + 33188 = 66340, which wraps to
         // 804; owner 501 + 501 = 1002, group 20 + 20 = 40 and access 7 + 7 = 14, values neither
         // item carries.
         EXPECT_EQ(r.mode(), static_cast<uint16_t>(0100600 + 0100644));
         EXPECT_EQ(r.userID(), 1002u);
         EXPECT_EQ(r.groupID(), 40u);
         EXPECT_EQ(r.userAccess(), 14);
       }},
      {"one Finder byte differs: that byte summed",
       [](tdm::CatalogInfo* l, tdm::CatalogInfo* r) {
         l->finderInfo[3] = 200;
         r->finderInfo[3] = 100;
       },
       [](const KWRDBInfo& r) {
         // The bytes add in 8 bits: 200 + 100 = 300 wraps to 44, while byte 2, zero on both sides,
         // stays 0.
         EXPECT_EQ(r.finderInfo()[3], 44);
         EXPECT_EQ(r.finderInfo()[2], 0);
       }},
      {"48-bit node numbers kept whole",
       [](tdm::CatalogInfo* l, tdm::CatalogInfo* r) {
         l->nodeID = 0xabcd12345678ull;
         r->nodeID = 0x100000001ull;
       },
       [](const KWRDBInfo& r) {
         EXPECT_EQ(r.leftNodeNumber(), 0xabcd12345678ull);
         EXPECT_EQ(r.rightNodeNumber(), 0x100000001ull);
         // leftNode() keeps only the low 32 bits of the 48-bit number, here 0x12345678.
         EXPECT_EQ(r.leftNode(), 0x12345678u);
       }},
      {"a node number past 48 bits is recorded as unknown",
       [](tdm::CatalogInfo* l, tdm::CatalogInfo*) { l->nodeID = 0x1000000000005ull; },
       [](const KWRDBInfo& r) {
         // 0x1000000000005 needs 49 bits, so the left number becomes 0; the right one, in range,
         // keeps 22.
         EXPECT_EQ(r.leftNodeNumber(), 0u);
         EXPECT_EQ(r.rightNodeNumber(), 22u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tdm::CatalogInfo left = item(t, 11), right = item(t, 22);
    if (c.change) c.change(&left, &right);
    KWRDBInfo record;
    KWRDBInfoCalculateInfoFromCatInfo(&record, &left, &right);
    c.check(record);
  }

  // One item alone: its own information, no node numbers, and a date no item carries.
  for (bool leftOnly : {true, false}) {
    tdm::CatalogInfo only = item(t, 33);
    KWRDBInfo record;
    // A null side gives a record for an item present on one side only; both orders are tried.
    KWRDBInfoCalculateInfoFromCatInfo(&record, leftOnly ? &only : nullptr,
                                      leftOnly ? nullptr : &only);
    EXPECT_EQ(record.leftNodeNumber(), 0u);
    EXPECT_EQ(record.rightNodeNumber(), 0u);
    tdm::CatalogDate date = record.contentModDate();
    tdm::CatalogDate original = *tdm::CatalogDate::fromFileTime(only.contentModDate);
    // The date is lowered by one in both its high and low seconds parts, so the record cannot
    // equal the item's real date; the cast makes the high part compare in 16 bits.
    EXPECT_EQ(date.highSeconds, static_cast<uint16_t>(original.highSeconds - 1));
    EXPECT_EQ(date.lowSeconds, original.lowSeconds - 1);
  }
}

// Works on real record files under a scratch folder; TearDown drops the look-up cache so records
// read in one test never answer a look-up in the next.
class KWRSyncDBFileTest : public ::testing::Test {
 protected:
  void TearDown() override { KWRDBInfoForgetCachedSyncDB(); }

  ObjectRef folder(const std::string& relative) {
    return ObjectRef::adopt(new KWRLocalFSObjectInfo(scratch_ / relative));
  }
  ObjectRef child(const ObjectRef& parent, const std::string& name) {
    // The named sub-item need not exist on disk: the tests also look up names such as missing and
    // x that no file carries.
    return ObjectRef::adopt(parent->copyVirtualSubItemWithName(name));
  }
  void writeRecordFile(const std::string& folderRelative, const std::string& bytes) {
    // Writes raw bytes straight into the folder's record file, bypassing the engine, so a test can
    // plant any content, valid or not.
    std::ofstream(scratch_ / (folderRelative + "/.KWSyncDB"), std::ios::binary) << bytes;
  }
  // The number of the error raised by a look-up of name in folder, 0 for none.
  int lookUpError(const std::string& folderRelative, const std::string& name) {
    ObjectRef right = folder(folderRelative);
    ObjectRef item = child(right, name);
    KWRDBInfo record;
    try {
      // Only the right item is passed, so the record comes from the right folder's file; a failure
      // arrives as a thrown exception pointer, not as a return value.
      KWRDBInfoGetForDirectory(nullptr, item.get(), &record);
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr error(raw);
      return error->getKWRErrorCode();
    }
    return 0;
  }

  ScratchFolder scratch_;
};

TEST_F(KWRSyncDBFileTest, WrittenFromBothFoldersAndReadBack) {
  const std::string oddName = "caf\xe9-\xff.txt";  // not UTF-8
  scratch_.folder("left");
  scratch_.folder("right");
  scratch_.file("left/both", "x");
  scratch_.file("right/both", "x");
  scratch_.setModificationTime("left/both", 1700000000);
  scratch_.setModificationTime("right/both", 1700000000);
  scratch_.file("left/" + oddName, "y");
  scratch_.file("right/only-right", "z");
  // A name in the temporary-file pattern: it is written on the left but must get no record.
  scratch_.file("left/.tdm-tmp-abcdefabcdef", "partial");

  ObjectRef left = folder("left"), right = folder("right");
  // Both folders are read, but the record file goes into the right folder only, as the checks
  // below confirm.
  right->writeSyncDB(left.get(), nullptr);

  struct stat st;
  ASSERT_EQ(stat((scratch_ / "right/.KWSyncDB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_NE(access((scratch_ / "left/.KWSyncDB").c_str(), F_OK), 0);
  std::ifstream in(scratch_ / "right/.KWSyncDB", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is a binary property list, recognised by its eight-byte header.
  EXPECT_EQ(bytes.substr(0, 8), "bplist00");
  auto value = tdm::plist::parse(bytes);
  ASSERT_TRUE(value && value->isDictionary());
  // Three entries, for both, the odd name and only-right; the look-ups below show these three are
  // found and the temporary file is not.
  EXPECT_EQ(value->asDictionary().size(), 3u) << value->debugString();

  ObjectRef rightBoth = child(right, "both");
  ObjectRef leftBoth = child(left, "both");
  leftBoth->refreshInfo();
  rightBoth->refreshInfo();
  KWRDBInfo record;
  // Both sides present: the record carries the shared date and, as checked next, the left file's
  // inode as its left node number.
  ASSERT_TRUE(KWRDBInfoGetForDirectory(leftBoth.get(), rightBoth.get(), &record));
  EXPECT_EQ(contentSeconds(record), 1700000000);
  struct stat leftStat;
  ASSERT_EQ(stat((scratch_ / "left/both").c_str(), &leftStat), 0);
  EXPECT_EQ(record.leftNodeNumber(), leftStat.st_ino);
  // The pair in step compares as unchanged against its record.
  EXPECT_EQ(leftBoth->compareWithDatabase(rightBoth.get(), &record), kKWRCompareEqual);

  // A name that is not UTF-8 has its record under the very same bytes; an item of one side
  // only has no node numbers and a lowered date.
  ObjectRef odd = child(right, oddName);
  ASSERT_TRUE(KWRDBInfoGetForDirectory(nullptr, odd.get(), &record));
  EXPECT_EQ(record.leftNodeNumber(), 0u);
  // An item of one side only has a lowered date, so it no longer matches 1700000000.
  EXPECT_NE(contentSeconds(record), 1700000000);
  ObjectRef onlyRight = child(right, "only-right");
  EXPECT_TRUE(KWRDBInfoGetForDirectory(nullptr, onlyRight.get(), &record));
  ObjectRef partial = child(right, ".tdm-tmp-abcdefabcdef");
  // The temporary name was left out of the file, so its look-up returns false without raising.
  EXPECT_FALSE(KWRDBInfoGetForDirectory(nullptr, partial.get(), &record));

  // Once both folders are empty, the record file is emptied too.
  for (const char* gone :
       {"left/both", "right/both", "right/only-right", "left/.tdm-tmp-abcdefabcdef"}) {
    ASSERT_EQ(unlink((scratch_ / gone).c_str()), 0);
  }
  ASSERT_EQ(unlink((scratch_ / ("left/" + oddName)).c_str()), 0);
  // Rewritten from two empty folders, the file no longer holds a record for both.
  right->writeSyncDB(left.get(), nullptr);
  EXPECT_FALSE(KWRDBInfoGetForDirectory(nullptr, rightBoth.get(), &record));
}

TEST_F(KWRSyncDBFileTest, RecordFilesAreReadAsOutsideInput) {
  KWRDBInfo full;
  full.setNodeNumbers(5, 6);
  // Only the first 124 bytes of a full record are kept, cutting off the right node number; the
  // read keeps left 5 and gives right 0.
  std::string shortRecord(reinterpret_cast<const char*>(full.bytes), 124);  // right node cut
  // text maps to a string where data is expected; its look-up still succeeds, with zero node
  // numbers.
  tdm::Dictionary records{{"short", tdm::Data{shortRecord}}, {"text", std::string("no data")}};
  scratch_.folder("ok");
  writeRecordFile("ok", tdm::plist::toBinary(tdm::Value(records)));
  ObjectRef ok = folder("ok");
  KWRDBInfo record;
  ObjectRef shortItem = child(ok, "short");
  ASSERT_TRUE(KWRDBInfoGetForDirectory(nullptr, shortItem.get(), &record));
  EXPECT_EQ(record.leftNodeNumber(), 5u);
  EXPECT_EQ(record.rightNodeNumber(), 0u);
  ObjectRef textItem = child(ok, "text");
  ASSERT_TRUE(KWRDBInfoGetForDirectory(nullptr, textItem.get(), &record));
  EXPECT_EQ(record.leftNodeNumber(), 0u);
  ObjectRef missing = child(ok, "missing");
  EXPECT_FALSE(KWRDBInfoGetForDirectory(nullptr, missing.get(), &record));

  // Read once for a folder: the file is replaced behind the cache's back, and the next look-up
  // in the same folder still answers from what was read first.
  writeRecordFile("ok", "not a property list");
  // The folder's file was read once already, so the garbage just written is not seen and no error
  // comes back.
  EXPECT_EQ(lookUpError("ok", "short"), 0);

  struct Bad {
    const char* what;
    std::string bytes;
  };
  const Bad bad[] = {
      {"not a property list", "garbage that is no property list"},
      {"truncated", tdm::plist::toBinary(tdm::Value(records)).substr(0, 40)},
      {"an array at the root", tdm::plist::toBinary(tdm::Value(tdm::Array{tdm::Value(1)}))},
  };
  // Each bad file gets its own folder, bad0 to bad2, so the cache holds nothing for it and the
  // file is really read.
  int n = 0;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::string name = "bad" + std::to_string(n++);
    scratch_.folder(name);
    writeRecordFile(name, b.bytes);
    // Garbage, a cut file and a root that is no dictionary all raise kAccessDenied.
    EXPECT_EQ(lookUpError(name, "x"), KWRErrors::kAccessDenied);
  }
  // A folder without a record file has no records.
  scratch_.folder("none");
  // A folder with no record file answers without an error.
  EXPECT_EQ(lookUpError("none", "x"), 0);
}

}  // namespace
