/*
 * These tests build a small tree whose file ages are measured from the moment of setup. They run
 * metadata queries over it through KWRMDObjectInfo, whose listing is the set of matching items,
 * and check the names found. Matches that share a name are renamed or dropped according to the
 * clash option given at construction, and nameForClash shows the numbering rule directly. The last
 * test feeds malformed queries to MetadataQuery::parse and checks that each error names the
 * character where parsing stopped.
 */
#include "engine/fs/KWRMDObjectInfo.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <ctime>
#include <set>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRMutableMDObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/MetadataQuery.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

constexpr int64_t kDay = 86400;

// A small tree with known dates, sizes, kinds and tags; two files share a name.
class SearchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // now_ is read once, so every age below is measured from the same instant.
    now_ = time(nullptr);
    tree_.folder("photos");
    tree_.folder("docs");
    tree_.folder("docs/a");
    tree_.folder("pdfs");
    tree_.folder("Tool.app");
    // inner.pdf has the current date and a .pdf name, yet no case below lists it, since the
    // package counts as a single item.
    tree_.file("Tool.app/inner.pdf", "x");
    dated("report.pdf", std::string(10, 'r'), -2 * kDay);
    dated("docs/report.pdf", std::string(20, 'r'), -5 * kDay);
    dated("R\xC3\xA9sum\xC3\xA9.TXT", std::string(6000, 'x'), -30 * kDay);
    dated("notes.txt", "n", -3600);
    dated("photos/beach.jpg", std::string(5000, 'j'), -10 * kDay);
    dated("photos/icon.png", "p", -40 * kDay);
    dated("docs/a/deep.md", "d", -3 * kDay);
    tree_.setModificationTime("Tool.app", now_ - 100 * kDay);
    tree_.symlink("link.pdf", "report.pdf");
    // Tags need user extended attributes. tagged_ records whether the file system accepted them,
    // so the tag queries run only then.
    tagged_ = setxattr((tree_ / "notes.txt").c_str(), tdm::kTagsXattr, "work, urgent", 12, 0) == 0;
  }

  void dated(const std::string& relative, const std::string& content, int64_t age) {
    tree_.file(relative, content);
    tree_.setModificationTime(relative, now_ + age);
  }

  // The names a search lists, with the conflict option keeping every file.
  std::set<std::string> names(Ref search) {
    // The items arrive as raw pointers, and each is released here once its name has been read.
    std::vector<KWRFSObjectInfo*> raw;
    search->getDirectoryContent(raw, true, nullptr);
    std::set<std::string> result;
    for (KWRFSObjectInfo* item : raw) {
      result.insert(item->name());
      item->release();
    }
    return result;
  }

  std::set<std::string> find(const std::string& query) {
    return names(Ref::adopt(new KWRMDObjectInfo(query, {tree_.path()}, kKWRMDKeepAllRenamed)));
  }

  ScratchFolder tree_;
  time_t now_ = 0;
  bool tagged_ = false;
};

TEST_F(SearchTree, QueriesFindTheExpectedFiles) {
  const std::string resume = "R\xC3\xA9sum\xC3\xA9.TXT";
  // Against the ages set up above, today(-7) takes both reports (2 and 5 days), notes.txt (1 hour)
  // and deep.md (3 days). It leaves out the résumé (30 days), beach.jpg (10) and Tool.app (100).
  // now(-86400) keeps only notes.txt. Of the two files above 4500 bytes, beach.jpg at 5000 is an
  // image, so only the 6000-byte résumé remains.
  struct Case {
    const char* query;
    std::set<std::string> expected;
  } cases[] = {
      // Both files named report.pdf are found; the one met second is renamed.
      {"kMDItemDisplayName == \"*.pdf\"", {"report.pdf", "report (2).pdf"}},
      // Case and accents only when the options ask; canonical equivalence always.
      {"kMDItemFSName == \"r\xC3\xA9sum\xC3\xA9.txt\"c", {resume}},
      {"name == \"resume.txt\"c", {}},
      {"name ==[cd] \"RESUME.TXT\"", {resume}},
      {"name == \"Re\xCC\x81sume\xCC\x81.TXT\"", {resume}},
      // Kinds through the type table: a JPEG and a PNG are images; a package is one item.
      {"kind == \"public.image\"", {"beach.jpg", "icon.png"}},
      {"kMDItemContentTypeTree == \"com.apple.package\"", {"Tool.app"}},
      // Dates relative to now.
      {"kMDItemContentModificationDate >= $time.today(-7)",
       {"report.pdf", "report (2).pdf", "notes.txt", "deep.md"}},
      {"modified > $time.now(-86400)", {"notes.txt"}},
      {"size > 4500 && !(kind == \"public.image\")", {resume}},
      {"name BEGINSWITH[c] \"TOOL\" || name ENDSWITH \".md\"", {"Tool.app", "deep.md"}},
      {"path CONTAINS \"/photos/\"", {"beach.jpg", "icon.png"}},
      // "?" stands for one character, in LIKE only.
      {"NOT name LIKE \"*.???\"", {"deep.md"}},
      {"name == \"*.???\"", {}},
      // Neither plain folders nor links are found.
      {"name == \"pdfs\" OR name == \"link.pdf\" OR name == \"docs\"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find(c.query), c.expected) << c.query;
  if (tagged_) {
    EXPECT_EQ(find("tag == \"urgent\""), std::set<std::string>{"notes.txt"});
    // The c option makes "WORK" match the stored tag text "work, urgent" regardless of case.
    EXPECT_EQ(find("kMDItemUserTags == \"WORK\"c && !(tag == \"home\")"),
              std::set<std::string>{"notes.txt"});
  }
}

TEST_F(SearchTree, KeepingOnlyTheFirstKeepsTheNewestForAQueryAndTheOldestForConditions) {
  // This expects exactly one item and returns its size, or 0 when nothing was found.
  auto onlyReport = [&](Ref search) {
    std::vector<KWRFSObjectInfo*> raw;
    search->getDirectoryContent(raw, true, nullptr);
    EXPECT_EQ(raw.size(), 1u);
    uint64_t size = raw.empty() ? 0 : raw.front()->size();
    for (KWRFSObjectInfo* item : raw)
      item->release();
    return size;
  };
  // As one query, the 10-byte report, 2 days old, is kept. As a list of conditions, the 20-byte
  // one, 5 days old, is kept.
  EXPECT_EQ(onlyReport(Ref::adopt(new KWRMDObjectInfo("name == \"report.pdf\"", {tree_.path()},
                                                      kKWRMDKeepFirstOnly))),
            10u);
  EXPECT_EQ(onlyReport(Ref::adopt(new KWRMutableMDObjectInfo({"name == \"report.pdf\"", "size > 0"},
                                                             {tree_.path()}, kKWRMDKeepFirstOnly))),
            20u);
}

TEST_F(SearchTree, ABadQueryOrAMissingScopeFailsTheListing) {
  auto error = [&](const std::string& query, const std::string& scope) {
    Ref search = Ref::adopt(new KWRMDObjectInfo(query, {scope}, kKWRMDKeepAllRenamed));
    try {
      names(search);
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      return e->getKWRErrorCode();
    }
    return 0;
  };
  // All three cases expect 2003: a query that does not parse, a scope that does not exist, and a
  // scope that is a file rather than a folder.
  EXPECT_EQ(error("name == ", tree_.path()), 2003);
  EXPECT_EQ(error("name == \"x\"", tree_ / "missing"), 2003);
  EXPECT_EQ(error("name == \"x\"", tree_ / "notes.txt"), 2003);
}

TEST(KWRMDObjectInfoNames, ClashesAreNumbered) {
  // With an empty query and scope, this object serves only to call nameForClash.
  auto search = Ref::adopt(new KWRMDObjectInfo("", {}, kKWRMDKeepAllRenamed));
  auto* md = static_cast<KWRMDObjectInfo*>(search.get());
  // The number goes before the first dot, as in "archive (2).tar.gz". An existing "(1)" or "(2)"
  // is counted on to the next number. "(0)" and "(y)" are not taken as counters, so " (2)" is
  // added after them.
  const std::pair<const char*, const char*> cases[] = {
      {"Report.txt", "Report (2).txt"},         {"Report (2).txt", "Report (3).txt"},
      {"Report (1).txt", "Report (2).txt"},     {"Report (0).txt", "Report (0) (2).txt"},
      {"archive.tar.gz", "archive (2).tar.gz"}, {"plain", "plain (2)"},
      {"x (y).txt", "x (y) (2).txt"},
  };
  for (const auto& [name, renamed] : cases)
    EXPECT_EQ(md->nameForClash(name), renamed) << name;
  auto keepFirst = Ref::adopt(new KWRMDObjectInfo("", {}, kKWRMDKeepFirstOnly));
  // With keep-first, no renamed name is produced for a clash.
  EXPECT_EQ(static_cast<KWRMDObjectInfo*>(keepFirst.get())->nameForClash("a.txt"), "");
}

TEST(MetadataQueryErrors, NameThePosition) {
  // Positions count from 1. "name == " has 8 characters, so character 9 lies just past its end. In
  // "size > \"big\"", character 8 is the opening quote.
  const std::pair<const char*, const char*> cases[] = {
      {"", "at character 1"},
      {"name == ", "at character 9: expected a quoted text"},
      {"foo == \"x\"", "at character 1: unknown attribute"},
      {"size > \"big\"", "at character 8: expected a number"},
      {"name == \"abc", "at character 9: the text is not closed"},
      {"modified > $time.today(-7", "at character 26: expected \")\""},
      {"modified > $time.yesterday", "at character 12: unknown date"},
      {"modified > $time.iso(2026-13-01)", "at character 22: expected a date"},
      {"(name == \"x\"", "expected \")\""},
      {"name == \"x\"q", "at character 12: unknown option"},
      {"kind > \"public.image\"", "at character 6: a kind is compared only with"},
      {"size LIKE \"1\"", "this operator compares only text"},
      {"name == \"x\" name", "at character 13: expected AND, OR"},
      {"size > 99999999999999999999", "the number is too large"},
      {"name == \"a\\qb\"", "unknown escape"},
  };
  for (const auto& [query, message] : cases) {
    std::string error;
    EXPECT_EQ(tdm::MetadataQuery::parse(query, 0, &error), nullptr) << query;
    EXPECT_NE(error.find(message), std::string::npos) << query << " -> " << error;
  }
  // 200 opening parentheses go past the nesting limit, and the error says so.
  std::string deep(200, '(');
  std::string error;
  EXPECT_EQ(tdm::MetadataQuery::parse(deep + "name == \"x\"", 0, &error), nullptr);
  EXPECT_NE(error.find("nested too deeply"), std::string::npos);
  // A long flat chain is no deep tree.
  std::string chain = "name == \"0\"";
  // 20,001 comparisons joined by || still parse, which shows that the length of a flat chain is
  // not counted as nesting depth.
  for (int i = 0; i < 20000; i++)
    chain += " || name == \"x\"";
  EXPECT_NE(tdm::MetadataQuery::parse(chain, 0, &error), nullptr);
}

}  // namespace
