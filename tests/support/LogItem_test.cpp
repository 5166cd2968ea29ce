/*
 * Tests LogItem::fromEntry, which turns a daemon log entry dictionary into a three-character
 * change code and a plain file path, and LogItem::toDictionary, which re-exports an item's fields.
 * Entries come in two shapes: newer ones carry the item's type and URL, and older ones carry only
 * the URL of the side the action touched. A failed entry carries an archived error object, which
 * the item decodes into a number and a text.
 */
#include "support/LogItem.h"

#include <gtest/gtest.h>

#include "support/Archive.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/Url.h"

namespace tdm {
namespace {

// Builds a newer-form entry from a kind, an item type and a file URL. The path contains a space,
// so each case also checks that fromEntry turns the URL back into the plain path.
Dictionary entryFor(int64_t kind, const std::string& type, const std::string& path) {
  return Dictionary{{KWRLogEntryKindKey, kind},
                    {KWRLogEntryItemTypeKey, type},
                    {KWRLogEntryItemURLKey, Url::fileURL(path).absoluteString()}};
}

TEST(LogItemTest, CodesTellTheSideTheItemAndTheChange) {
  struct Case {
    int64_t kind;
    const char* type;
    const char* code;
  };
  // Each code reads as a side marker ('>' or '<'), an item letter taken from the type (f, d or L),
  // then a change letter. Kinds 62 and 64 both yield 'h', and the unrecognised kind -1 yields '?'.
  const Case cases[] = {
      {2, "file", ">f+"},    {5, "folder", ">d+"}, {2, "link", ">L+"},   {9, "file", ">fc"},
      {61, "folder", ">da"}, {3, "file", ">f-"},   {3, "folder", ">d-"}, {62, "file", ">fh"},
      {64, "file", ">fh"},   {11, "file", ">fm"},  {6, "folder", ">dt"}, {-1, "file", ">f?"},
      {1, "file", "<f+"},    {8, "folder", "<d-"}, {10, "file", "<fc"},  {60, "file", "<fa"},
      {12, "file", "<fm"},   {63, "file", "<fh"},
  };
  for (const Case& c : cases) {
    LogItem item = LogItem::fromEntry(Value(entryFor(c.kind, c.type, "/dst/a b")));
    EXPECT_EQ(item.code, c.code) << "kind " << c.kind << " " << c.type;
    EXPECT_EQ(item.path, "/dst/a b");
  }
}

// Logs written before items were described name the action's objects; the side changed names
// the item (a folder by its URL's trailing slash).
TEST(LogItemTest, OlderEntriesAreDescribedFromTheirObjects) {
  Dictionary entry{{KWRLogEntryKindKey, int64_t{3}},
                   {KWRLogEntryDestinationURLKey, Url::fileURL("/dst/d", true).absoluteString()}};
  // The trailing slash only marks the folder; the path comes back without it.
  LogItem item = LogItem::fromEntry(Value(entry));
  EXPECT_EQ(item.code, ">d-");
  EXPECT_EQ(item.path, "/dst/d");
  EXPECT_FALSE(item.failed());
}

TEST(LogItemTest, AFailureCarriesItsNumberAndText) {
  Dictionary entry = entryFor(2, "file", "/dst/x");
  entry.set(KWRLogEntrySizeKey, int64_t{42});
  // The error is stored as an encoded archive of a KWRError object, and fromEntry decodes its
  // number and its text.
  entry.set(KWRLogEntryErrorKey, encodeObject(*KWRError::errorWithNumber(10300)));
  LogItem item = LogItem::fromEntry(Value(entry));
  EXPECT_TRUE(item.failed());
  EXPECT_EQ(item.errorNumber, 10300);
  EXPECT_FALSE(item.errorText.empty());
  // Size and the error number survive into the exported dictionary, with the error nested as its
  // own dictionary.
  Dictionary json = item.toDictionary();
  EXPECT_EQ(json.get("size").asInt(), 42);
  EXPECT_EQ(json.get("error")["number"].asInt(), 10300);
}

}  // namespace
}  // namespace tdm
