#include "support/KWRScriptExecution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "support/KWRDaemonMessages.h"
#include "support/Paths.h"
#include "support/Utf.h"

namespace tdm {
namespace {

class ScriptExecutionTest : public ::testing::Test {
 protected:
  std::shared_ptr<KWRScript> savedScript(const std::string& name) {
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    std::string error;
    EXPECT_TRUE(script->writeToURL(Url::fileURL(folder_ / "script.kwzscript"), &error)) << error;
    return script;
  }

  static Dictionary entry(int64_t kind, const std::string& source,
                          const KWRError* error = nullptr) {
    Dictionary e{{KWRLogEntryKindKey, kind},
                 {KWRLogEntrySourceURLKey, Url::fileURL(source).absoluteString()},
                 {KWRLogEntryDateKey, Date::now()}};
    if (error != nullptr) e.set(KWRLogEntryErrorKey, encodeObject(*error));
    return e;
  }

  test::TempRoot root_;
  test::ScratchFolder folder_;
};

TEST_F(ScriptExecutionTest, SavedRecordReadsBackFromItsBundle) {
  auto script = savedScript("Docs");
  KWRScriptExecution record(script);
  record.addLogEntry(entry(2, "/src/a"));
  auto failure = KWRError::errorWithNumber(10001);
  record.addLogEntry(entry(2, "/src/b", failure.get()));
  Dictionary failedOnFile{{"createdRight", 3}};
  record.finishWithValues(
      Dictionary{{"errorDoneOnFile", failedOnFile},
                 {KWRErrorErrorKey, encodeObject(*KWRError::errorWithNumber(1000))}});
  std::string error;
  ASSERT_TRUE(record.save(&error)) << error;

  std::string bundle = record.bundleURL().path();
  EXPECT_EQ(bundle.rfind(paths::logsFolderForScript("Docs") + "/", 0), 0u) << bundle;
  EXPECT_EQ(bundle.substr(bundle.size() - 8), ".kwzlogs");
  struct stat st;
  ASSERT_EQ(stat(record.descriptionURL().path().c_str(), &st), 0);
  // Root keeps its own logs to itself; another owner is given read access by an ACL.
  EXPECT_EQ(st.st_mode & 0777, geteuid() == 0 ? 0600u : 0640u);

  for (const Url& url : {record.bundleURL(), record.descriptionURL()}) {
    auto read = KWRScriptExecution::executionWithURL(url, &error);
    ASSERT_NE(read, nullptr) << error;
    EXPECT_TRUE(read->script()->isEqualTo(*script));
    EXPECT_NEAR(read->startDate().seconds, record.startDate().seconds, 0.001);
    EXPECT_TRUE(read->isFinished());
    EXPECT_EQ(read->numberOfEntries(), 2u);
    EXPECT_EQ(read->entriesFrom(1).size(), 1u);
    EXPECT_EQ(read->numberOfErrors(), 3) << "the larger of the counters and the logged failures";
    ASSERT_NE(read->fatalError(), nullptr);
    EXPECT_EQ(read->fatalError()->code(), 1000);
    EXPECT_EQ(read->bundleURL().path(), bundle);
  }
  EXPECT_TRUE(record.summary()->entries().empty());
  EXPECT_EQ(record.summary()->fatalError()->code(), 1000);
}

TEST_F(ScriptExecutionTest, RunsStartingInTheSameSecondGetBundlesOfTheirOwn) {
  auto script = savedScript("Docs");
  Date start = Date::now();
  KWRScriptExecution first(script, start);
  KWRScriptExecution second(script, start);
  ASSERT_TRUE(first.save());
  ASSERT_TRUE(second.save());
  EXPECT_NE(first.bundleURL(), second.bundleURL());
  ASSERT_TRUE(first.save()) << "saving again keeps the bundle";
  EXPECT_NE(first.bundleURL(), second.bundleURL());
}

TEST_F(ScriptExecutionTest, UnreadableLocationsGiveNoRecord) {
  std::string fifo = folder_ / "x.kwzlogs";
  ASSERT_EQ(mkdir(fifo.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((fifo + "/Description").c_str(), 0644), 0);
  std::string reason;
  EXPECT_EQ(KWRScriptExecution::executionWithURL(Url::fileURL(fifo, true), &reason), nullptr);
  EXPECT_NE(reason.find("not a file"), std::string::npos) << reason;
  std::string garbage = folder_.file("y.kwzlogs", "");
  unlink(garbage.c_str());
  folder_.folder("y.kwzlogs");
  folder_.file("y.kwzlogs/Description", "not an archive");
  EXPECT_EQ(KWRScriptExecution::executionWithURL(Url::fileURL(folder_ / "y.kwzlogs", true)),
            nullptr);
  EXPECT_EQ(KWRScriptExecution::executionWithURL(*Url::fromString("smb://host/share/x")), nullptr);
}

TEST_F(ScriptExecutionTest, ExportsEscapeEveryFieldInHtml) {
  auto script = savedScript("<b>Docs & more</b>");
  KWRScriptExecution record(script);
  record.addLogEntry(entry(2, "/src/<img src=x onerror=alert(1)>"));
  auto failure = KWRError::errorWithNumber(10001);
  record.addLogEntry(entry(3, "/src/\"quoted\"", failure.get()));
  record.finishWithValues(
      Dictionary{{KWRErrorErrorKey, encodeObject(*KWRError::errorWithNumber(2))},
                 {"crashLogs", "---\n<script>alert(2)</script>\n"}});

  std::string html = record.exportInFormat(KWRScriptExecution::KWRExportHTML);
  for (const char* raw : {"<b>", "<img", "<script>", "\"quoted\""}) {
    EXPECT_EQ(html.find(raw), std::string::npos) << raw << " unescaped in\n" << html;
  }
  EXPECT_NE(html.find("&lt;b&gt;Docs &amp; more&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);

  std::string text = record.exportInFormat(KWRScriptExecution::KWRExportPlainText);
  EXPECT_NE(text.find("/src/<img src=x onerror=alert(1)>"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed:"), std::string::npos);
  EXPECT_NE(text.find("(error 2)"), std::string::npos);
  EXPECT_NE(text.find("Error 10001"), std::string::npos);
  EXPECT_NE(text.find("<script>alert(2)</script>"), std::string::npos) << "crash text kept";
}

// A name that is not UTF-8 (or holds control characters) survives the stored record and is
// shown losslessly, escaped, in both exports.
TEST_F(ScriptExecutionTest, NamesThatAreNotTextSurviveTheRecordAndItsExports) {
  const std::string name = "caf\xE9-\xC3\xA9t\xC3\xA9\n.txt";
  auto script = savedScript("Docs " + name);
  KWRScriptExecution record(script);
  auto failure = KWRError::errorWithNumber(10001, Dictionary{{"name", name}});
  record.addLogEntry(entry(2, "/src/" + name, failure.get()));
  std::string error;
  ASSERT_TRUE(record.save(&error)) << error;
  auto read = KWRScriptExecution::executionWithURL(record.descriptionURL(), &error);
  ASSERT_NE(read, nullptr) << error;
  EXPECT_EQ(read->script()->name(), "Docs " + name);
  auto logged = decodeObjectAs<KWRError>(read->entries().at(0)[KWRLogEntryErrorKey]);
  ASSERT_NE(logged, nullptr);
  EXPECT_EQ(logged->userInfo().get("name").asString(), name);

  const std::string shown = "caf\\xE9-\xC3\xA9t\xC3\xA9\\n.txt";
  for (int format : {KWRScriptExecution::KWRExportHTML, KWRScriptExecution::KWRExportPlainText}) {
    std::string exported = read->exportInFormat(format);
    EXPECT_TRUE(isValidUtf8(exported)) << exported;
    EXPECT_NE(exported.find("Docs " + shown), std::string::npos) << exported;
    EXPECT_NE(exported.find("/src/" + shown), std::string::npos) << exported;
  }
}

// Items the owner could not read are reported apart from the errors: the run did its work,
// but not all of it, and its summary says so.
TEST_F(ScriptExecutionTest, UnreadableItemsAreCountedApartFromErrors) {
  auto script = savedScript("Shared");
  KWRScriptExecution record(script);
  auto unreadable = KWRError::errorWithNumber(13003);
  record.addLogEntry(entry(-1, "/src/secret", unreadable.get()));
  record.addLogEntry(entry(-1, "/src/other-secret", unreadable.get()));
  record.addLogEntry(entry(2, "/src/a"));
  record.finishWithValues(Dictionary{{"unreadableItems", 2}});
  EXPECT_EQ(record.numberOfErrors(), 0);
  EXPECT_EQ(record.numberOfUnreadableItems(), 2);
  std::string text = record.exportInFormat(KWRScriptExecution::KWRExportPlainText);
  EXPECT_NE(text.find("Finished, 2 items could not be read"), std::string::npos) << text;
  EXPECT_EQ(text.find("Finished successfully"), std::string::npos) << text;
}

// A device node a user's run cannot make is reported, and the run still succeeded.
TEST_F(ScriptExecutionTest, SkippedDevicesAreReportedWithoutFailingTheRun) {
  auto script = savedScript("Devices");
  KWRScriptExecution record(script);
  auto skipped = KWRError::errorWithNumber(13004);
  record.addLogEntry(entry(2, "/src/dev/null", skipped.get()));
  record.addLogEntry(entry(2, "/src/a"));
  record.finishWithValues(Dictionary{{"skippedItems", 1}});
  EXPECT_EQ(record.numberOfErrors(), 0);
  EXPECT_EQ(record.numberOfUnreadableItems(), 0);
  EXPECT_EQ(record.numberOfSkippedItems(), 1);
  std::string text = record.exportInFormat(KWRScriptExecution::KWRExportPlainText);
  EXPECT_NE(text.find("Finished successfully"), std::string::npos) << text;
  EXPECT_NE(text.find("Items skipped"), std::string::npos) << text;
}

// Failed items come first, each with its error's number; errorsOnly keeps only them.
TEST_F(ScriptExecutionTest, ItemisedExportListsFailuresFirstAndCanListOnlyThem) {
  auto script = savedScript("Items");
  KWRScriptExecution record(script);
  Dictionary copied = entry(2, "/src/copied");
  copied.set(KWRLogEntryItemURLKey, Url::fileURL("/dst/copied").absoluteString());
  copied.set(KWRLogEntryItemTypeKey, "file");
  copied.set(KWRLogEntrySizeKey, int64_t{1234});
  record.addLogEntry(copied);
  auto failure = KWRError::errorWithNumber(10300);
  record.addLogEntry(entry(2, "/src/failed", failure.get()));
  record.finishWithValues(Dictionary{});

  std::string text = record.exportInFormat(KWRScriptExecution::KWRExportPlainText);
  size_t failedAt = text.find("/src/failed");
  size_t copiedAt = text.find("1234  /dst/copied");
  ASSERT_NE(copiedAt, std::string::npos) << text;
  EXPECT_EQ(text.rfind(">f+ create", copiedAt), text.rfind('\n', copiedAt) + 1) << text;
  ASSERT_NE(failedAt, std::string::npos) << text;
  ASSERT_NE(copiedAt, std::string::npos) << text;
  EXPECT_LT(failedAt, copiedAt) << text;
  EXPECT_NE(text.find("Error 10300: "), std::string::npos) << text;

  std::string errors = record.exportInFormat(KWRScriptExecution::KWRExportPlainText, true);
  EXPECT_NE(errors.find("/src/failed"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("/dst/copied"), std::string::npos) << errors;
  std::string html = record.exportInFormat(KWRScriptExecution::KWRExportHTML);
  EXPECT_NE(html.find("/dst/copied"), std::string::npos) << html;
  EXPECT_NE(html.find("Error 10300"), std::string::npos) << html;
}

}  // namespace
}  // namespace tdm
