/*
 * Drives the concrete KWRFilter classes against real files made in a ScratchFolder. children()
 * lists a folder through KWRLocalFSObjectInfo. Each Case pairs a factory for a fresh filter with
 * the name of a listed item and the answer expected from exceptionMatchedBy(), and runCases()
 * checks the cases in order. Some tests call filters directly where the item or the rule is built
 * by hand. TimeZone pins TZ wherever a local calendar day decides the result, so date rules are
 * checked across midnight and daylight-saving changes.
 */
#include "engine/filters/KWRFilter.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "engine/filters/KWRFilterCreatedAfter.h"
#include "engine/filters/KWRFilterCreatedBefore.h"
#include "engine/filters/KWRFilterCreatedOn.h"
#include "engine/filters/KWRFilterFileSizeIs.h"
#include "engine/filters/KWRFilterFileSizeIsGreaterThan.h"
#include "engine/filters/KWRFilterFileSizeIsLessThan.h"
#include "engine/filters/KWRFilterKindIs.h"
#include "engine/filters/KWRFilterKindIsExtention.h"
#include "engine/filters/KWRFilterKindIsNot.h"
#include "engine/filters/KWRFilterKindIsNotExtention.h"
#include "engine/filters/KWRFilterLabelIs.h"
#include "engine/filters/KWRFilterLabelIsNot.h"
#include "engine/filters/KWRFilterModifiedAfter.h"
#include "engine/filters/KWRFilterModifiedBefore.h"
#include "engine/filters/KWRFilterModifiedOn.h"
#include "engine/filters/KWRFilterNameBeginWithNot.h"
#include "engine/filters/KWRFilterNameBeginsWith.h"
#include "engine/filters/KWRFilterNameContains.h"
#include "engine/filters/KWRFilterNameContainsNot.h"
#include "engine/filters/KWRFilterNameEndsWith.h"
#include "engine/filters/KWRFilterNameEndsWithNot.h"
#include "engine/filters/KWRFilterNameEquals.h"
#include "engine/filters/KWRFilterNameEqualsNot.h"
#include "engine/filters/KWRFilterPathIs.h"
#include "engine/filters/KWRFilterPathIsNot.h"
#include "engine/filters/KWRFilterVisibility.h"
#include "engine/filters/LocalCalendar.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/CatalogInfo.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

// Precomposed and decomposed spellings of "Café".
const std::string kCafeComposed = "Caf\xC3\xA9";
const std::string kCafeDecomposed = "Cafe\xCC\x81";

// The items of a folder by name, as a walk meets them.
std::map<std::string, Ref> children(const std::string& folder) {
  auto root = Ref::adopt(new KWRLocalFSObjectInfo(folder));
  std::vector<KWRFSObjectInfo*> raw;
  bool got = false;
  root->getDirectoryContent(raw, true, &got);
  std::map<std::string, Ref> items;
  // Each raw child pointer the listing filled is adopted into a Ref, so the returned map holds
  // them, while the root object goes away on return.
  for (KWRFSObjectInfo* child : raw)
    items[child->name()] = Ref::adopt(child);
  return items;
}

// Sets the TZ of the process for a test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The old value is copied into a string before setenv runs, because setenv may overwrite the
    // storage that getenv's pointer refers to.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
  }
  // An old TZ is put back as it was. When there was none, TZ is removed rather than left set, so
  // the process returns to the C library's default zone.
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was unset before the guard was made.
  std::optional<std::string> old_;
};

// Seconds since 1970 of a UTC date and time.
int64_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
  using namespace std::chrono;
  // Example: utc(2000, 12, 31, 23, 30) is 978220800 for the start of the day plus 84600 seconds,
  // 978305400 in all.
  auto days = sys_days(std::chrono::year(year) / month / day);
  return duration_cast<seconds>(days.time_since_epoch()).count() + hour * 3600 + minute * 60 +
         second;
}

tdm::Date dateAt(int64_t unixSeconds) {
  // tdm::Date counts its own seconds, with Date{0} at the start of 2001 as the day-number test
  // shows. Unix seconds therefore go through fromUnix rather than straight into Date{...}.
  return tdm::Date::fromUnix(static_cast<double>(unixSeconds));
}

// One check. The key of the item in the map, the answer expected from exceptionMatchedBy(), and a
// label that only names the case in failure messages.
struct Case {
  std::string label;
  std::function<std::unique_ptr<KWRFilter>()> make;
  std::string item;
  bool matches;
};

// The count check comes first, because operator[] would otherwise insert an empty Ref for a
// misspelt name. An ASSERT failure returns from runCases, so the remaining cases are not run.
void runCases(const std::vector<Case>& cases, std::map<std::string, Ref>& items) {
  for (const Case& c : cases) {
    ASSERT_TRUE(items.count(c.item)) << c.item;
    // make() is called for every case, so each case gets a new filter and nothing from an earlier
    // match can carry over.
    EXPECT_EQ(c.make()->exceptionMatchedBy(items[c.item].get()), c.matches)
        << c.label << " on " << c.item;
  }
}

template <typename Filter, typename Arg>
std::function<std::unique_ptr<KWRFilter>()> make(Arg arg) {
  // The argument is captured by value, so the factory stays usable after the temporary it was
  // built from is gone. The cases spell std::string(...) or uint64_t{...} so that Arg is deduced
  // as the type the filter's constructor takes.
  return [arg] { return std::make_unique<Filter>(arg); };
}

// Name rules compare letter case exactly but treat precomposed and decomposed Unicode as the same
// text, matching whole characters. A prefix that ends inside one character does not match.
TEST(KWRFilterTest, NamesAreCaseSensitiveButSpellingInsensitive) {
  ScratchFolder dir;
  for (const char* name : {"Photos", "photos", "notes.txt", "notes.TXT", "txt", "a.tmp"})
    dir.file(name);
  dir.file(kCafeComposed);
  dir.file("\xED\x95\x9C\xEA\xB8\x80");  // "한글": a Hangul syllable decomposes into letters
  dir.folder("d1");
  // The decomposed spelling gets its own folder, so it never shares a listing with the composed
  // one on a volume that treats both spellings as one name. Its entry is then added to items under
  // the plain key "decomposed".
  dir.file("d1/" + kCafeDecomposed);
  auto items = children(dir.path());
  auto more = children(dir / "d1");
  items["decomposed"] = more[kCafeDecomposed];

  // Traces: "Photos" equals "Photos" but not "photos". An empty prefix matches nothing. ".TMP"
  // does not end "a.tmp". An extension rule needs a dot in the name, so "txt" alone has no
  // extension and only the not-extension rule matches it.
  std::vector<Case> cases = {
      {"equals", make<KWRFilterNameEquals>(std::string("Photos")), "Photos", true},
      {"equals", make<KWRFilterNameEquals>(std::string("Photos")), "photos", false},
      {"equals", make<KWRFilterNameEquals>(kCafeComposed), "decomposed", true},
      {"equals", make<KWRFilterNameEquals>(kCafeDecomposed), kCafeComposed, true},
      {"equals not", make<KWRFilterNameEqualsNot>(std::string("Photos")), "photos", true},
      {"equals not", make<KWRFilterNameEqualsNot>(kCafeComposed), "decomposed", false},
      {"begins", make<KWRFilterNameBeginsWith>(std::string("Pho")), "Photos", true},
      {"begins", make<KWRFilterNameBeginsWith>(std::string("Pho")), "photos", false},
      {"begins", make<KWRFilterNameBeginsWith>(std::string("Caf\xC3\xA9")), "decomposed", true},
      // "Cafe" stops in the middle of the decomposed "é".
      {"begins", make<KWRFilterNameBeginsWith>(std::string("Cafe")), "decomposed", false},
      {"begins", make<KWRFilterNameBeginsWith>(std::string("")), "Photos", false},
      {"begins", make<KWRFilterNameBeginsWith>(std::string("\xED\x95\x9C")),
       "\xED\x95\x9C\xEA\xB8\x80", true},
      // "하" is the first two letters of "한" once decomposed, but not its first character.
      {"begins", make<KWRFilterNameBeginsWith>(std::string("\xED\x95\x98")),
       "\xED\x95\x9C\xEA\xB8\x80", false},
      {"begins not", make<KWRFilterNameBeginWithNot>(std::string("pho")), "Photos", true},
      {"ends", make<KWRFilterNameEndsWith>(std::string(".tmp")), "a.tmp", true},
      {"ends", make<KWRFilterNameEndsWith>(std::string("\xC3\xA9")), "decomposed", true},
      {"ends", make<KWRFilterNameEndsWith>(std::string(".TMP")), "a.tmp", false},
      {"ends not", make<KWRFilterNameEndsWithNot>(std::string(".tmp")), "a.tmp", false},
      {"ends not", make<KWRFilterNameEndsWithNot>(std::string(".tmp")), "txt", true},
      {"contains", make<KWRFilterNameContains>(std::string("oto")), "Photos", true},
      {"contains", make<KWRFilterNameContains>(std::string("OTO")), "Photos", false},
      {"contains", make<KWRFilterNameContains>(std::string("af\xC3\xA9")), "decomposed", true},
      {"contains", make<KWRFilterNameContains>(std::string("afe")), "decomposed", false},
      {"contains not", make<KWRFilterNameContainsNot>(std::string("oto")), "photos", false},
      {"contains not", make<KWRFilterNameContainsNot>(std::string("xyz")), "photos", true},
      {"extension", make<KWRFilterKindIsExtention>(std::string(".txt")), "notes.txt", true},
      {"extension", make<KWRFilterKindIsExtention>(std::string(".txt")), "notes.TXT", false},
      {"extension", make<KWRFilterKindIsExtention>(std::string(".txt")), "txt", false},
      {"not extension", make<KWRFilterKindIsNotExtention>(std::string(".txt")), "txt", true},
      {"not extension", make<KWRFilterKindIsNotExtention>(std::string(".txt")), "notes.txt", false},
  };
  runCases(cases, items);
}

// Kind rules go by type conformance, not by the text of the name. picture.PNG counts as an image
// despite its uppercase extension. A plain folder named pictures.jpg and a file with no extension
// do not. Tool.app counts as an application.
TEST(KWRFilterTest, KindsFollowTypeConformance) {
  ScratchFolder dir;
  for (const char* name :
       {"photo.jpg", "picture.PNG", "notes.txt", "report.pdf", "letter.docx", "song.mp3", "data"})
    dir.file(name);
  dir.folder("Tool.app");
  dir.folder("pictures.jpg");  // a plain folder, whatever its name says
  // Only the link itself is expected to be resolvable; the file it points at, photo.jpg, is not.
  dir.symlink("link", "photo.jpg");
  auto items = children(dir.path());
  std::vector<Case> cases = {
      {"image", make<KWRFilterKindIs>(std::string("public.image")), "photo.jpg", true},
      {"image", make<KWRFilterKindIs>(std::string("public.image")), "picture.PNG", true},
      {"image", make<KWRFilterKindIs>(std::string("public.image")), "notes.txt", false},
      {"image", make<KWRFilterKindIs>(std::string("public.image")), "pictures.jpg", false},
      {"image", make<KWRFilterKindIs>(std::string("public.image")), "data", false},
      {"text", make<KWRFilterKindIs>(std::string("public.text")), "notes.txt", true},
      {"pdf", make<KWRFilterKindIs>(std::string("com.adobe.pdf")), "report.pdf", true},
      {"audio", make<KWRFilterKindIs>(std::string("public.audio")), "song.mp3", true},
      {"office", make<KWRFilterKindIs>(std::string("org.openxmlformats.openxml")), "letter.docx",
       true},
      {"application", make<KWRFilterKindIs>(std::string("com.apple.application")), "Tool.app",
       true},
      {"application", make<KWRFilterKindIs>(std::string("com.apple.application")), "data", false},
      {"alias", make<KWRFilterKindIs>(std::string("com.apple.resolvable")), "link", true},
      {"alias", make<KWRFilterKindIs>(std::string("com.apple.resolvable")), "photo.jpg", false},
      {"not image", make<KWRFilterKindIsNot>(std::string("public.image")), "notes.txt", true},
      {"not image", make<KWRFilterKindIsNot>(std::string("public.image")), "photo.jpg", false},
  };
  runCases(cases, items);
}

// Size rules look at the byte length of files; a folder never counts as larger than 0.
TEST(KWRFilterTest, SizesAtTheLimits) {
  ScratchFolder dir;
  for (uint64_t size : {0, 1, 50, 990, 991, 1009, 1010}) {
    // resize_file gives each file exactly this many bytes without writing any data.
    std::filesystem::resize_file(dir.file("s" + std::to_string(size)), size);
  }
  dir.folder("folder");
  auto items = children(dir.path());
  // FileSizeIs matches a window around its value: for 1000 it takes 991 through 1009 and rejects
  // 990 and 1010. For 50 and 0, even the exact size is expected not to match. Greater-than and
  // less-than are strict, so 990 is not more than 990 and 991 is not less than 991.
  std::vector<Case> cases = {
      {"is 1000", make<KWRFilterFileSizeIs>(uint64_t{1000}), "s990", false},
      {"is 1000", make<KWRFilterFileSizeIs>(uint64_t{1000}), "s991", true},
      {"is 1000", make<KWRFilterFileSizeIs>(uint64_t{1000}), "s1009", true},
      {"is 1000", make<KWRFilterFileSizeIs>(uint64_t{1000}), "s1010", false},
      {"is 50", make<KWRFilterFileSizeIs>(uint64_t{50}), "s50", false},
      {"is 0", make<KWRFilterFileSizeIs>(uint64_t{0}), "s0", false},
      {"more than 0", make<KWRFilterFileSizeIsGreaterThan>(uint64_t{0}), "s1", true},
      {"more than 0", make<KWRFilterFileSizeIsGreaterThan>(uint64_t{0}), "s0", false},
      {"more than 0", make<KWRFilterFileSizeIsGreaterThan>(uint64_t{0}), "folder", false},
      {"more than 990", make<KWRFilterFileSizeIsGreaterThan>(uint64_t{990}), "s990", false},
      {"more than 990", make<KWRFilterFileSizeIsGreaterThan>(uint64_t{990}), "s991", true},
      {"less than 991", make<KWRFilterFileSizeIsLessThan>(uint64_t{991}), "s990", true},
      {"less than 991", make<KWRFilterFileSizeIsLessThan>(uint64_t{991}), "s991", false},
  };
  runCases(cases, items);
}

// Labels are read from the Finder info extended attribute. Visibility treats both a leading dot
// and the invisible flag as hidden.
TEST(KWRFilterTest, LabelsAndVisibility) {
  ScratchFolder dir;
  for (int label = 0; label <= 7; label++) {
    std::string path = dir.file("label" + std::to_string(label));
    // A zeroed buffer for each file, so the eight files differ only in their label bits.
    uint8_t info[32] = {};
    info[9] = static_cast<uint8_t>(label << 1);  // Finder flags bits 1 to 3
    ASSERT_EQ(setxattr(path.c_str(), tdm::kFinderInfoXattr, info, sizeof info, 0), 0);
  }
  dir.file(".hidden");
  std::string flagged = dir.file("flagged");
  uint8_t info[32] = {};
  info[8] = 0x40;  // the invisible Finder flag
  ASSERT_EQ(setxattr(flagged.c_str(), tdm::kFinderInfoXattr, info, sizeof info, 0), 0);
  auto items = children(dir.path());

  for (int label = 0; label <= 7; label++) {
    auto item = items["label" + std::to_string(label)].get();
    EXPECT_EQ(KWRFilterLabelIs(2).exceptionMatchedBy(item), label == 2) << label;
    EXPECT_EQ(KWRFilterLabelIsNot(2).exceptionMatchedBy(item), label != 2) << label;
    // Even label 0, the unlabelled file, matches a rule asking for label 0.
    EXPECT_EQ(KWRFilterLabelIs(label).exceptionMatchedBy(item), true) << label;
  }
  std::vector<Case> cases = {
      {"visible", make<KWRFilterVisibility>(true), "label0", true},
      {"visible", make<KWRFilterVisibility>(true), ".hidden", false},
      {"visible", make<KWRFilterVisibility>(true), "flagged", false},
      {"invisible", make<KWRFilterVisibility>(false), "label0", false},
      {"invisible", make<KWRFilterVisibility>(false), ".hidden", true},
      {"invisible", make<KWRFilterVisibility>(false), "flagged", true},
  };
  // label0 carries Finder info but no invisible flag, so it is the visible control for both the
  // dot name and the flag.
  runCases(cases, items);
}

// A path rule matches by the file an item names, not by object identity: the rule's a and the
// listed a are separate objects for the same file.
TEST(KWRFilterTest, PathRulesNameOneItemWhereverItIsMet) {
  ScratchFolder dir;
  dir.file("a");
  dir.file("b");
  auto items = children(dir.path());
  // The rule's object is made from a path, the walked items from a listing.
  auto a = Ref::adopt(new KWRLocalFSObjectInfo(dir / "a"));
  KWRFilterPathIs is(a.get());
  // Each of the two filters takes a reference to a; together with the one from adopt, that gives
  // the 3 checked below.
  KWRFilterPathIsNot isNot(a.get());
  EXPECT_TRUE(is.exceptionMatchedBy(items["a"].get()));
  EXPECT_FALSE(is.exceptionMatchedBy(items["b"].get()));
  EXPECT_FALSE(isNot.exceptionMatchedBy(items["a"].get()));
  EXPECT_TRUE(isNot.exceptionMatchedBy(items["b"].get()));
  // The filters hold their own references.
  EXPECT_EQ(a->retainCount(), 3);
}

// Kind, extension, size and date rules answer true to onlyFilerFiles(). Only the two path rules
// work inside packages. Name, visibility and label rules answer false to both.
TEST(KWRFilterTest, FileOnlyAndInsidePackageAnswers) {
  // The root folder object only gives the path rules something to hold; nothing is matched against
  // it here.
  auto object = Ref::adopt(new KWRLocalFSObjectInfo("/"));
  struct Answers {
    std::unique_ptr<KWRFilter> filter;
    bool filesOnly, insidePackages;
  };
  Answers table[] = {
      {std::make_unique<KWRFilterNameEquals>("x"), false, false},
      {std::make_unique<KWRFilterNameContainsNot>("x"), false, false},
      {std::make_unique<KWRFilterKindIs>("public.image"), true, false},
      {std::make_unique<KWRFilterKindIsNot>("public.image"), true, false},
      {std::make_unique<KWRFilterKindIsExtention>(".txt"), true, false},
      {std::make_unique<KWRFilterKindIsNotExtention>(".txt"), true, false},
      {std::make_unique<KWRFilterVisibility>(true), false, false},
      {std::make_unique<KWRFilterPathIs>(object.get()), false, true},
      {std::make_unique<KWRFilterPathIsNot>(object.get()), false, true},
      {std::make_unique<KWRFilterFileSizeIs>(1), true, false},
      {std::make_unique<KWRFilterCreatedOn>(tdm::Date{}), true, false},
      {std::make_unique<KWRFilterModifiedBefore>(tdm::Date{}), true, false},
      {std::make_unique<KWRFilterLabelIsNot>(1), false, false},
  };
  for (size_t i = 0; i < std::size(table); i++) {
    // The row index goes into the failure message to point at the table entry that failed.
    EXPECT_EQ(table[i].filter->onlyFilerFiles(), table[i].filesOnly) << i;
    EXPECT_EQ(table[i].filter->worksWithFileWithinPackages(), table[i].insidePackages) << i;
  }
}

// Day numbers start at 1 for the first day of year 1. Before 2001-01-01 come 2000 years of 365
// days plus 485 leap days, 730485 days, so Date{0} falls on day 730486.
TEST(KWRFilterTest, DayNumbersCountFromTheFirstDayOfTheEra) {
  auto utcCalendar = tdm::LocalCalendar::named("Etc/UTC");
  EXPECT_EQ(utcCalendar.dayNumber(tdm::Date{0}), 730486);  // 2001-01-01
  EXPECT_EQ(utcCalendar.dayNumber(tdm::Date{-1}), 730485);
  // A NaN date has no day, so it gives kNoDay instead of a number.
  EXPECT_EQ(utcCalendar.dayNumber(tdm::Date{std::nan("")}), tdm::LocalCalendar::kNoDay);
  {
    // The leading colon is the POSIX form of a zone name in TZ, and zoneName() reports the name
    // without it.
    TimeZone zone(":Europe/Paris");
    EXPECT_EQ(tdm::LocalCalendar::current().zoneName(), "Europe/Paris");
    // 2001-01-01 00:30 in Paris is still 2000-12-31 in UTC.
    EXPECT_EQ(tdm::LocalCalendar::current().dayNumber(dateAt(utc(2000, 12, 31, 23, 30))), 730486);
  }
  // An unknown zone is not reported under its own name. Only that is checked, not which zone takes
  // its place, and the guard restores TZ when the test ends.
  TimeZone unknown("Nowhere/Atlantis");
  EXPECT_NE(tdm::LocalCalendar::current().zoneName(), "Nowhere/Atlantis");
}

// Modification dates around midnight and both daylight-saving changes of 2024 in Paris
// (31 March: 23 hours; 27 October: 25 hours). A fixed UTC offset taken from the rule's date
// would put several of these items on the wrong day.
TEST(KWRFilterTest, DatesAtMidnightAndAcrossDaylightSavingChanges) {
  // The guard is made first, so every local day computed below is a day in Paris.
  TimeZone zone("Europe/Paris");
  ScratchFolder dir;
  struct Item {
    const char* name;
    int64_t when;
  } stamps[] = {
      {"mar30-2359", utc(2024, 3, 30, 22, 59, 59)},  // 23:59:59 CET
      {"mar30-2330", utc(2024, 3, 30, 22, 30)},      // 23:30 CET
      {"mar31-0000", utc(2024, 3, 30, 23, 0)},       // midnight CET
      {"mar31-0001", utc(2024, 3, 30, 23, 1)},       // 00:01 CET
      {"mar31-2359", utc(2024, 3, 31, 21, 59)},      // 23:59 CEST
      {"apr01-0001", utc(2024, 3, 31, 22, 1)},       // 00:01 CEST
      {"oct27-0030", utc(2024, 10, 26, 22, 30)},     // 00:30 CEST
      {"oct27-2330", utc(2024, 10, 27, 22, 30)},     // 23:30 CET
      {"oct28-0000", utc(2024, 10, 27, 23, 0)},      // midnight CET
  };
  for (const Item& item : stamps) {
    dir.file(item.name);
    dir.setModificationTime(item.name, item.when);
  }
  auto items = children(dir.path());
  // 21:59 UTC is 23:59 in Paris after the spring change to UTC+2. The same UTC time on 30 March
  // would be only 22:59.
  tdm::Date mar31Late = dateAt(utc(2024, 3, 31, 21, 59));  // 23:59 local
  // 00:30 on 27 October in Paris, still at UTC+2. oct27-2330 is at UTC+1, yet both fall on the
  // same local day.
  tdm::Date oct27Early = dateAt(utc(2024, 10, 26, 22, 30));
  // ModifiedOn compares local calendar days. mar31-0000, at 23:00 UTC on 30 March, already counts
  // as 31 March. apr01-0001, at 22:01 UTC on 31 March, already counts as 1 April.
  std::vector<Case> cases = {
      {"on 31 March", make<KWRFilterModifiedOn>(mar31Late), "mar31-0000", true},
      {"on 31 March", make<KWRFilterModifiedOn>(mar31Late), "mar31-0001", true},
      {"on 31 March", make<KWRFilterModifiedOn>(mar31Late), "mar31-2359", true},
      {"on 31 March", make<KWRFilterModifiedOn>(mar31Late), "mar30-2359", false},
      {"on 31 March", make<KWRFilterModifiedOn>(mar31Late), "mar30-2330", false},
      {"on 31 March", make<KWRFilterModifiedOn>(mar31Late), "apr01-0001", false},
      {"on 27 October", make<KWRFilterModifiedOn>(oct27Early), "oct27-0030", true},
      {"on 27 October", make<KWRFilterModifiedOn>(oct27Early), "oct27-2330", true},
      {"on 27 October", make<KWRFilterModifiedOn>(oct27Early), "oct28-0000", false},
      // After and before are strict: the item's own time matches neither.
      {"after", make<KWRFilterModifiedAfter>(mar31Late), "mar31-2359", false},
      {"after", make<KWRFilterModifiedAfter>(dateAt(utc(2024, 3, 31, 21, 58, 59))), "mar31-2359",
       true},
      {"after", make<KWRFilterModifiedAfter>(mar31Late), "mar31-0001", false},
      {"before", make<KWRFilterModifiedBefore>(mar31Late), "mar31-2359", false},
      {"before", make<KWRFilterModifiedBefore>(mar31Late), "mar31-0001", true},
      {"before", make<KWRFilterModifiedBefore>(mar31Late), "apr01-0001", false},
  };
  runCases(cases, items);
}

// Creation (birth) times cannot be set, so the rules are placed around the item's own.
TEST(KWRFilterTest, CreationDatesAroundTheItemsOwn) {
  ScratchFolder dir;
  dir.file("new");
  auto items = children(dir.path());
  KWRFSObjectInfo* item = items["new"].get();
  // The creation date is optional, so the test branches on whether this volume records one.
  std::optional<tdm::Date> born = item->copyCreationDate();
  if (!born) {
    // A volume that keeps no creation date: no creation rule can match.
    EXPECT_FALSE(KWRFilterCreatedBefore(tdm::Date{1e12}).exceptionMatchedBy(item));
    // Date::now() is the day a just-made file would have been created, so this rule could only
    // fail for lack of a date.
    EXPECT_FALSE(KWRFilterCreatedOn(tdm::Date::now()).exceptionMatchedBy(item));
    GTEST_SKIP() << "no creation dates on this volume";
  }
  const double day = 86400;
  EXPECT_TRUE(KWRFilterCreatedOn(*born).exceptionMatchedBy(item));
  // Two days rather than one, so that the rule's date cannot land on the item's own day even
  // across a 25-hour day.
  EXPECT_FALSE(KWRFilterCreatedOn(tdm::Date{born->seconds + 2 * day}).exceptionMatchedBy(item));
  EXPECT_FALSE(KWRFilterCreatedAfter(*born).exceptionMatchedBy(item));
  // One second is enough either way, because after and before compare exact times and reject an
  // equal one.
  EXPECT_TRUE(KWRFilterCreatedAfter(tdm::Date{born->seconds - 1}).exceptionMatchedBy(item));
  EXPECT_FALSE(KWRFilterCreatedBefore(*born).exceptionMatchedBy(item));
  EXPECT_TRUE(KWRFilterCreatedBefore(tdm::Date{born->seconds + 1}).exceptionMatchedBy(item));
}

}  // namespace
