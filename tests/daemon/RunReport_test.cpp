// What the daemon makes of a finished run outside the log store: the mail settings it keeps
// for it, the report's text and the run's calendar event.
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <unistd.h>

#include <filesystem>

#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "daemon/KWRMailSettings.h"
#include "daemon/KWRRunReport.h"
#include "daemon/UserCalendar.h"
#include "mail/NVMailSender.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/NVCrossCompatibleUnicodeString.h"
#include "support/Paths.h"

namespace tdm {
namespace {

TEST(MailSettingsTest, ChangesAreCheckedWholeAndCredentialsNeverComeOut) {
  // An unrelated key already in the record, checked after the change to show that a change merges
  // into the record rather than replacing it.
  Dictionary record{{"numberOfLogsToKeep", 3}};
  Dictionary change{{KWRMailSettings::kMailSettingsKey,
                     Dictionary{{NVMAILSENDER_HOSTNAME, "mail.example.org"},
                                {NVMAILSENDER_PORTNUMBER, 587},
                                {NVMAILSENDER_RECIPIENTS, Array{Value("a@example.org")}},
                                {NVMAILSENDER_LOGIN, "ann"},
                                {NVMAILSENDER_PASSWORD, "sécret"}}},
                    {KWRMailSettings::kReportEnabledKey, true}};
  std::string error;
  // Applies one valid change first; each later step of this test works on the record that this
  // step leaves.
  ASSERT_TRUE(KWRMailSettings::applyChange(&record, change, &error)) << error;
  const Value& stored = record.get(KWRMailSettings::kMailSettingsKey);
  // The password goes in as a string but is expected back as data, so the stored settings do not
  // hold it as the string given.
  EXPECT_TRUE(stored[NVMAILSENDER_PASSWORD].isData()) << "stored encoded";
  EXPECT_EQ(record.get("numberOfLogsToKeep").asInt(), 3);

  // withoutSecrets works on the whole record: the password is dropped and only a flag telling that
  // one exists is added, while the login and the report switch stay visible.
  Dictionary shown = KWRMailSettings::withoutSecrets(record);
  const Value& mail = shown.get(KWRMailSettings::kMailSettingsKey);
  EXPECT_FALSE(mail.has(NVMAILSENDER_PASSWORD));
  EXPECT_TRUE(mail[KWRMailSettings::kHasPasswordKey].asBool());
  EXPECT_EQ(mail[NVMAILSENDER_LOGIN].asString(), "ann");
  EXPECT_TRUE(shown.get(KWRMailSettings::kReportEnabledKey).asBool());

  // decodedSettings takes the inner mail dictionary, not the whole record, and turns the stored
  // data back into the original string, non-ASCII letters included.
  Dictionary decoded = KWRMailSettings::decodedSettings(stored.asDictionary());
  EXPECT_EQ(decoded.get(NVMAILSENDER_PASSWORD).asString(), "sécret");
  // A stored password that does not decode is left out, not sent as garbage.
  Dictionary damaged = stored.asDictionary();
  // Replaces the stored password with a few bytes that do not decode as a password; the rest of
  // the dictionary stays as stored.
  damaged.set(NVMAILSENDER_PASSWORD, Data{std::string("\xEF\xBB\xBF\xFF\xFE", 5)});
  EXPECT_FALSE(KWRMailSettings::decodedSettings(damaged).has(NVMAILSENDER_PASSWORD));

  // Anything invalid refuses the whole change, and the reason never repeats a secret.
  const Dictionary refused[] = {
      {{KWRMailSettings::kMailSettingsKey, Dictionary{{NVMAILSENDER_PORTNUMBER, 70000}}}},
      {{KWRMailSettings::kMailSettingsKey,
        Dictionary{{NVMAILSENDER_RECIPIENTS, Array{Value("a@b.org>\r\nRSET")}}}}},
      {{KWRMailSettings::kMailSettingsKey, Dictionary{{NVMAILSENDER_AUTHORIZATION_TYPE, 3}}}},
      {{KWRMailSettings::kMailSettingsKey,
        Dictionary{{NVMAILSENDER_TRUSTED_CERTIFICATE, "not a certificate"}}}},
      {{KWRMailSettings::kMailSettingsKey,
        Dictionary{{NVMAILSENDER_PASSWORD, std::string(2000, 'p')}}}},
      {{KWRMailSettings::kMailSettingsKey, Dictionary{{"Command", "rm"}}}},
      {{KWRMailSettings::kReportEnabledKey, "yes"}},
  };
  // Each bad change must be refused and must leave the record as it was; its reason must not
  // contain "ppp", a piece of the 2000-character password, so the reason never echoes it.
  for (const Dictionary& bad : refused) {
    // A copy taken before each attempt and compared as a whole afterwards, so even a partly
    // applied change would show.
    Dictionary before = record;
    std::string reason;
    EXPECT_FALSE(KWRMailSettings::applyChange(&record, bad, &reason)) << Value(bad).debugString();
    EXPECT_EQ(Value(record), Value(before));
    EXPECT_EQ(reason.find("ppp"), std::string::npos) << reason;
  }

  // The remove-login switch is expected to clear the login and the stored password together.
  ASSERT_TRUE(KWRMailSettings::applyChange(
      &record,
      {{KWRMailSettings::kMailSettingsKey, Dictionary{{KWRMailSettings::kRemoveLoginKey, true}}}},
      &error));
  EXPECT_FALSE(record.get(KWRMailSettings::kMailSettingsKey).has(NVMAILSENDER_LOGIN));
  EXPECT_FALSE(record.get(KWRMailSettings::kMailSettingsKey).has(NVMAILSENDER_PASSWORD));
}

// A finished run of `entries` items: the first `inError` in error, the next `unreadable` not
// readable (expected there or not, as its script says).
struct RunShape {
  // Defaults to two entries with none in error and none unreadable, so callers give only what they
  // change; for example {3, 1} is three entries with the first in error.
  size_t entries = 2;
  size_t inError = 0;
  bool fatal = false;
  bool dryRun = false;
  size_t unreadable = 0;
  bool unreadableExpected = false;
};

// Builds the run through the same record type the report code reads, so it sees entries and
// results as a real run leaves them.
std::shared_ptr<KWRScriptExecution> finishedRun(const RunShape& shape) {
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setName("Photos");
  // Whether unreadable items are expected is set on the script, not the run, and decides whether
  // unreadable items count as a failure.
  script->setUnreadableItemsExpected(shape.unreadableExpected);
  auto record = std::make_shared<KWRScriptExecution>(script);
  for (size_t i = 0; i < shape.entries; i++) {
    Dictionary entry{{KWRLogEntryKindKey, 1},
                     {KWRLogEntrySourceURLKey, "file:///src/item" + std::to_string(i)}};
    // Entries take their code by position: with inError 1 and unreadable 1, entry 0 gets 10001,
    // entry 1 gets 13003, and any later entry gets 0, meaning no error.
    int code = i < shape.inError ? 10001 : i < shape.inError + shape.unreadable ? 13003 : 0;
    if (code != 0) {
      // Only entries with a code get an error key; the others carry no error key at all.
      entry.set(KWRLogEntryErrorKey, encodeObject(*KWRError::errorWithNumber(code, {})));
    }
    record->addLogEntry(entry);
  }
  Dictionary results;
  // A fatal run carries its error under "Error" in the results, apart from the per-entry errors.
  if (shape.fatal) results.set("Error", encodeObject(*KWRError::errorWithNumber(2, {})));
  if (shape.dryRun) results.set(KWRResultsDryRunKey, true);
  // The run is finished with its results before any report code reads it.
  record->finishWithValues(results);
  return record;
}

TEST(RunReportTest, TheReportIsSentAsTheSettingsAskAndListsWhatMatters) {
  struct Case {
    bool enabled;
    bool onlyOnFailure;
    size_t inError;
    bool fatal;
    bool dryRun;
    size_t unreadable;
    bool unreadableExpected;
    bool wanted;
  };
  // Each row is enabled, onlyOnFailure, inError, fatal, dryRun, unreadable, unreadableExpected,
  // and whether mail is wanted; the first row shows that a disabled report is not sent even for a
  // fatal run.
  const Case cases[] = {
      {false, false, 1, true, false, 0, false, false},
      {true, false, 0, false, false, 0, false, true},
      {true, true, 0, false, false, 0, false, false},
      {true, true, 1, false, false, 0, false, true},
      {true, true, 0, true, false, 0, false, true},
      {true, false, 0, false, true, 0, false, false},  // a dry run changed nothing
      {true, true, 1, false, true, 0, false, false},
      {true, true, 0, false, false, 1, false, true},  // files left unsaved
      {true, true, 0, false, false, 1, true, false},  // ... where the script expects them
  };
  for (const Case& c : cases) {
    // Every case has two entries, so inError and unreadable stay within them.
    auto record =
        finishedRun({2, c.inError, c.fatal, c.dryRun, c.unreadable, c.unreadableExpected});
    Dictionary settings{{KWRMailSettings::kReportEnabledKey, c.enabled},
                        {KWRMailSettings::kOnlyOnFailureKey, c.onlyOnFailure}};
    // On failure the case's flags are printed one after another to tell which row failed.
    EXPECT_EQ(KWRRunReport::isMailWanted(*record, settings), c.wanted)
        << c.enabled << c.onlyOnFailure << c.inError << c.fatal << c.dryRun << c.unreadable
        << c.unreadableExpected;
  }

  // A small log is reported whole; a large one by its items in error and where the log is.
  auto small = finishedRun({3, 1});
  // With 3 entries and a limit of 5, the brief text must equal the full plain-text export.
  EXPECT_EQ(KWRRunReport::briefExport(*small, KWRScriptExecution::KWRExportPlainText, 5),
            small->exportInFormat(KWRScriptExecution::KWRExportPlainText));
  // Eight entries with two in error exceed the limit of 5, so only the two items in error are
  // listed: item1 appears, while item5, which has no error, does not.
  auto large = finishedRun({8, 2});
  std::string text = KWRRunReport::briefExport(*large, KWRScriptExecution::KWRExportPlainText, 5);
  EXPECT_NE(text.find("item1"), std::string::npos);
  EXPECT_EQ(text.find("item5"), std::string::npos);
  EXPECT_NE(text.find("lists 2 of the log's 8 entries"), std::string::npos) << text;
  std::string html = KWRRunReport::briefExport(*large, KWRScriptExecution::KWRExportHTML, 5);
  // In HTML, the note on how many entries are listed has to stand inside the body.
  EXPECT_LT(html.find("lists 2 of"), html.find("</body>")) << html;

  // The password is given as encoded data, as applyChange stores it; mailSettings is expected to
  // decode it and to build the subject from the script's name and the host name passed last.
  Dictionary settings = KWRRunReport::mailSettings(
      *small,
      Dictionary{
          {KWRMailSettings::kMailSettingsKey,
           Dictionary{
               {NVMAILSENDER_PASSWORD,
                Data{NVCrossCompatibleUnicodeString::crossCompatibleUnicodeStringWithString("pw")
                         .data()}}}}},
      "nas");
  EXPECT_EQ(settings.get(NVMAILSENDER_SUBJECT).asString(), "Tidemark - Photos on nas");
  EXPECT_EQ(settings.get(NVMAILSENDER_PASSWORD).asString(), "pw");
  EXPECT_EQ(settings.get(NVMAILSENDER_CONTENT_TYPE).asString(), "multipart/alternative");
}

TEST(UserCalendarTest, RunsAreAddedToTheOwnersCalendarWithoutFollowingLinks) {
  // Works below a temporary root, so the owner's home folder is made before the calendar path is
  // taken.
  test::TempRoot root;
  uid_t owner = geteuid();
  std::string home = paths::homeFolder(owner);
  ASSERT_FALSE(home.empty());
  ASSERT_TRUE(makeDirectories(home));
  // The calendar path depends on the owner alone, so the test reads back the same file that
  // addEvent writes.
  std::string file = paths::userScheduleCalendar(owner);

  // Start and end are one minute apart; the description holds a line break that must come back
  // unchanged after parsing.
  UserCalendar::Event event{"1@run",
                            "run",
                            Date{1.7e9},
                            Date{1.7e9 + 60},
                            "Tidemark - Photos",
                            "Photos: finished\nline two",
                            "",
                            false};
  std::string error;
  ASSERT_TRUE(UserCalendar::addEvent(owner, event, &error)) << error;
  // A second event with another uid and a start an hour later must be added beside the first, not
  // replace it.
  event.uid = "2@run";
  event.start = Date{1.7e9 + 3600};
  ASSERT_TRUE(UserCalendar::addEvent(owner, event, &error)) << error;
  std::string text;
  ASSERT_TRUE(readFile(file, &text));
  // libical returns null on text it cannot parse; the parsed calendar is freed once the checks are
  // done.
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT), 2);
  icalcomponent* first = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
  EXPECT_STREQ(icalcomponent_get_summary(first), "Tidemark - Photos");
  EXPECT_STREQ(icalcomponent_get_description(first), "Photos: finished\nline two");
  // Both sides of the comparison are Unix seconds.
  EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtend(first)),
            static_cast<time_t>(Date{1.7e9 + 60}.toUnix()));
  icalcomponent_free(calendar);

  // A file that is not a calendar is left as it is.
  ASSERT_TRUE(writeFileAtomically(file, "my notes"));
  EXPECT_FALSE(UserCalendar::addEvent(owner, event, &error));
  ASSERT_TRUE(readFile(file, &text));
  EXPECT_EQ(text, "my notes");

  // A link planted in the way leads nowhere.
  test::ScratchFolder elsewhere;
  // Removes the folder the calendar path goes through, so that a link can take its place.
  std::filesystem::remove_all(home + "/.local");
  // With a symbolic link planted on the calendar's path, addEvent must fail rather than follow it,
  // and the linked folder must stay empty.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (home + "/.local").c_str()), 0);
  EXPECT_FALSE(UserCalendar::addEvent(owner, event, &error));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace tdm
