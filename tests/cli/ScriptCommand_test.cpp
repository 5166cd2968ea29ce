/*
 * Runs the built tidemark program in a fresh temporary folder holding src, src/inner, photos and
 * dst. It checks script new, show, check and reset-disks by reading back the files written and the
 * text printed. NewScriptRequest is also driven directly to check how the kind, mirror and
 * overwrite options map onto a script, and how exclude patterns become name rules. Each failure
 * must leave stdout empty, write exactly one line to stderr and exit with the status the case
 * names.
 */
#include "cli/ScriptCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cli/NewScriptRequest.h"
#include "common/RunProgram.h"
#include "support/FileUtil.h"
#include "support/KWRBackupScript.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScriptNameException.h"
#include "support/PropertyList.h"

namespace {

namespace fs = std::filesystem;

using Result = tdm::test::ProgramResult;

// Runs the real `tidemark` program in `folder` with the given arguments.
Result runTidemark(const std::string& folder, const std::vector<std::string>& args) {
  // The program runs in folder, so relative arguments such as src or nightly.kwzscript resolve
  // there.
  return tdm::test::runProgram(tdm::test::builtProgram("bin/tidemark"), args,
                               {.folder = folder, .environment = {}});
}

class ScriptCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/tdm-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // src/inner serves as a destination inside the source for the error 1014 case, and photos is a
    // second source.
    fs::create_directories(folder_ + "/src/inner");
    fs::create_directories(folder_ + "/photos");
    fs::create_directories(folder_ + "/dst");
  }
  void TearDown() override { fs::remove_all(folder_); }

  Result run(const std::vector<std::string>& args) { return runTidemark(folder_, args); }

  std::string folder_;
};

TEST_F(ScriptCommandTest, NewWritesAScriptThatShowAndCheckRead) {
  // The relative paths resolve against folder_, and the program prints the absolute path of the
  // script it wrote.
  Result made = run({"script", "new", "--kind", "backup", "--source", "src", "--source", "photos",
                     "--dest", "dst", "--versions", "4", "--exclude", "*.tmp", "--exclude",
                     "node_modules", "-o", "nightly.kwzscript"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, folder_ + "/nightly.kwzscript\n");
  EXPECT_EQ(made.err, "");

  auto script = KWRScript::scriptWithPath(folder_ + "/nightly.kwzscript");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->kind(), KWRScriptKind::Backup);
  // The name comes from the output file name without its extension.
  EXPECT_EQ(script->name(), "nightly");
  EXPECT_EQ(script->sources().size(), 2u);
  EXPECT_FALSE(script->backupOptions().disableIncrementalBackup());
  EXPECT_EQ(script->backupOptions().incrementalBackupMode(),
            KWRBackupOptions::kKeepNumberOfVersions);
  EXPECT_EQ(script->backupOptions().numberOfVersions(), 4);
  // A backup without --mirror deletes nothing, and each of the two exclude patterns became one
  // rule.
  EXPECT_TRUE(script->doNotDeleteAnything());
  EXPECT_EQ(script->exceptionsOptions().exceptionsTable().size(), 2u);
  // The script records the effective user that made it.
  EXPECT_EQ(script->uid(), geteuid());

  Result shown = run({"script", "show", "nightly.kwzscript"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* expected :
       {"Kind:            backup", "Versions:        keeps 4", "- name ends with \".tmp\"",
        "- name is \"node_modules\"", "/photos\n"}) {
    EXPECT_NE(shown.out.find(expected), std::string::npos) << expected << "\n" << shown.out;
  }
  Result xml = run({"script", "show", "--plist", "nightly.kwzscript"});
  ASSERT_EQ(xml.status, 0) << xml.err;
  // --plist prints the stored property list, which parses and keeps the kind as text.
  auto parsed = tdm::plist::parse(xml.out);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["kind"].asString(), "backup");

  Result checked = run({"script", "check", "nightly.kwzscript"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "nightly.kwzscript: ok\n");
}

TEST_F(ScriptCommandTest, VersionModesAreMadeAndShown) {
  struct Case {
    const char* flag;
    int64_t mode;
    const char* shown;
  };
  for (const Case& c :
       {Case{"--keep-all", KWRBackupOptions::kKeepAllVersions, "Versions:        keeps all"},
        Case{"--delete-oldest-when-full", KWRBackupOptions::kDeleteOldestWhenFull,
             "Versions:        deletes the oldest when the destination is full"}}) {
    SCOPED_TRACE(c.flag);
    // c.flag + 2 skips the leading "--", so the files are keep-all.kwzscript and
    // delete-oldest-when-full.kwzscript.
    std::string file = std::string(c.flag + 2) + ".kwzscript";
    Result made = run({"script", "new", "--kind", "backup", "--source", "src", "--dest", "dst",
                       "--versions", "3", c.flag, "-o", file});
    ASSERT_EQ(made.status, 0) << made.err;
    auto script = KWRScript::scriptWithPath(folder_ + "/" + file);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->backupOptions().incrementalBackupMode(), c.mode);
    Result shown = run({"script", "show", file});
    EXPECT_NE(shown.out.find(c.shown), std::string::npos) << shown.out;
  }
}

// The safety settings a mirror run depends on are made with `new`, shown with `show`, and the
// disks of the roots are recorded from the start.
TEST_F(ScriptCommandTest, SafetySettingsAreMadeShownAndTheDisksRecorded) {
  // Each safety flag is read back through its own getter below, with the percentage given as 50.
  Result made = run({"script", "new", "--kind", "backup", "--source", "src", "--dest", "dst",
                     "--mirror", "--allow-unattended-mass-deletion", "--confirm-deletions-from",
                     "50", "--unreadable-items-expected", "-o", "safe.kwzscript"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto script = KWRScript::scriptWithPath(folder_ + "/safe.kwzscript");
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->allowMassDeletionWhenUnattended());
  EXPECT_EQ(script->massDeletionConfirmationPercentage(), 50);
  EXPECT_TRUE(script->unreadableItemsExpected());
  // Two disks are recorded at creation, one for each root.
  EXPECT_EQ(script->rootFileSystems().size(), 2u);

  Result shown = run({"script", "show", "safe.kwzscript"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* expected :
       {"go on when nobody answers; deleting 50 % of a side's files needs \"continue\"",
        "Unreadable items:", "expected (reported only)", "Disks recorded:"}) {
    EXPECT_NE(shown.out.find(expected), std::string::npos) << expected << "\n" << shown.out;
  }
  // Without the safety flags, the shown text says the run stops when nobody answers.
  Result defaults = run({"script", "new", "--kind", "backup", "--source", "src", "--dest", "dst",
                         "--mirror", "-o", "plain.kwzscript"});
  ASSERT_EQ(defaults.status, 0) << defaults.err;
  Result plain = run({"script", "show", "plain.kwzscript"});
  EXPECT_NE(plain.out.find("stop the run when nobody answers; deleting all"), std::string::npos)
      << plain.out;

  // Clears the recorded disks and saves the script, so reset-disks has to record them again;
  // afterwards there are two once more.
  script->setRootFileSystems({});
  ASSERT_TRUE(script->synchronize());
  Result reset = run({"script", "reset-disks", "safe.kwzscript"});
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(KWRScript::scriptWithPath(folder_ + "/safe.kwzscript")->rootFileSystems().size(), 2u);
  // A percentage of 0 is refused as a usage error with status 2.
  EXPECT_EQ(run({"script", "new", "--kind", "backup", "--source", "src", "--dest", "dst",
                 "--confirm-deletions-from", "0", "-o", "bad.kwzscript"})
                .status,
            2);
}

// In the table, a backup deletes nothing unless --mirror is given, a sync deletes, and --overwrite
// is set independently of --mirror.
TEST_F(ScriptCommandTest, OptionsMapOntoTheScriptsSettings) {
  struct Case {
    std::vector<std::string> options;
    KWRScriptKind kind;
    bool doNotDeleteAnything;
    bool overwrite;
  };
  std::vector<Case> cases = {
      {{"--kind", "backup"}, KWRScriptKind::Backup, true, false},
      {{"--kind", "backup", "--mirror"}, KWRScriptKind::Backup, false, false},
      {{"--kind", "backup", "--mirror", "--overwrite"}, KWRScriptKind::Backup, false, true},
      {{"--kind", "backup", "--overwrite"}, KWRScriptKind::Backup, true, true},
      {{"--kind", "sync"}, KWRScriptKind::Synchronize, false, false},
      {{"--kind", "bootable", "--mirror"}, KWRScriptKind::BootableBackup, false, false},
  };
  for (const Case& c : cases) {
    tdm::NewScriptRequest request;
    // options[1] is the word after --kind in every case.
    request.kind = c.options[1];
    // Only the presence of each flag matters, so the table lists options as they would be typed.
    request.mirror = std::find(c.options.begin(), c.options.end(), "--mirror") != c.options.end();
    request.overwrite =
        std::find(c.options.begin(), c.options.end(), "--overwrite") != c.options.end();
    request.sources = {folder_ + "/src"};
    request.destination = folder_ + "/dst";
    std::string problem;
    auto script = request.build(&problem);
    ASSERT_NE(script, nullptr) << problem;
    SCOPED_TRACE(KWRScript::kindName(c.kind));
    EXPECT_EQ(script->kind(), c.kind);
    EXPECT_EQ(script->doNotDeleteAnything(), c.doNotDeleteAnything);
    EXPECT_EQ(script->backupOptions().overwriteDestination(), c.overwrite);
    EXPECT_TRUE(script->validate());
  }
}

// A single * at the start, the end or both ends maps to ends with, begins with or contains, and a
// pattern with no * maps to is. The other patterns here (a lone *, **, a * in the middle, a ?, a
// slash) are refused, and the reason names the pattern.
TEST_F(ScriptCommandTest, ExcludePatternsBecomeNameRules) {
  struct Case {
    const char* pattern;
    int64_t condition;  // -1: refused
    const char* value;
  };
  for (const Case& c : std::vector<Case>{{"core", kKWRConditionIs, "core"},
                                         {"*.tmp", kKWRConditionEndsWith, ".tmp"},
                                         {"~*", kKWRConditionBeginsWith, "~"},
                                         {"*cache*", kKWRConditionContains, "cache"},
                                         {"*", -1, ""},
                                         {"**", -1, ""},
                                         {"a*b", -1, ""},
                                         {"*.?", -1, ""},
                                         {"dir/file", -1, ""}}) {
    SCOPED_TRACE(c.pattern);
    std::string problem;
    auto rule = tdm::NewScriptRequest::ruleForPattern(c.pattern, &problem);
    if (c.condition < 0) {
      EXPECT_EQ(rule, nullptr);
      EXPECT_NE(problem.find(c.pattern), std::string::npos);
      continue;
    }
    ASSERT_NE(rule, nullptr) << problem;
    EXPECT_EQ(rule->condition(), c.condition);
    EXPECT_EQ(rule->nameSearchValue(), std::optional<std::string>(c.value));
  }
}

TEST_F(ScriptCommandTest, BadInputGivesOneLineAndAFailureStatus) {
  // A folder with a script's name, for the check case that must mention "folder".
  fs::create_directories(folder_ + "/exists.kwzscript.d");
  // Bytes that are not a property list, for the show case that must fail on it.
  tdm::writeFileAtomically(folder_ + "/garbage.kwzscript", "\x01\x02 not a plist");
  // An existing file that new must not overwrite; its content, x, is checked at the end.
  tdm::writeFileAtomically(folder_ + "/taken.kwzscript", "x");
  const std::vector<std::string> newBackup = {"script",   "new", "--kind", "backup",
                                              "--source", "src", "--dest", "dst"};
  // Appends extra options to a complete backup command that still lacks -o.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = newBackup;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* mentions;
  };
  std::vector<Case> cases = {
      {{}, 2, "needs a command: script"},
      {{"script"}, 2, "needs a command: new, show, check"},
      {{"script", "frobnicate"}, 2, "frobnicate"},
      {{"script", "new", "--kind", "weekly", "--source", "src", "--dest", "dst", "-o",
        "a.kwzscript"},
       2,
       "weekly"},
      {with({"-o", "a.kwzscript", "--mirror", "--versions", "3"}), 2, "--mirror"},
      {with({"-o", "a.kwzscript", "--versions", "0"}), 2, "--versions"},
      {with({"-o", "a.kwzscript", "--versions", "many"}), 2, "--versions"},
      {with({"-o", "a.kwzscript", "--keep-all"}), 2, "go with --versions"},
      {with({"-o", "a.kwzscript", "--versions", "2", "--keep-all", "--delete-oldest-when-full"}), 2,
       "contradict"},
      {with({"-o", "a.kwzscript", "--exclude", "a*b"}), 2, "a*b"},
      {with({"-o", "a.txt"}), 2, ".kwzscript"},
      {with({"-o", "taken.kwzscript"}), 1, "already exists"},
      {with({}), 2, "-o"},
      {{"script", "new", "--kind", "sync", "--source", "src", "--source", "photos", "--dest", "dst",
        "-o", "a.kwzscript"},
       2,
       "one --source"},
      {{"script", "new", "--kind", "backup", "--source", "nowhere", "--dest", "dst", "-o",
        "a.kwzscript"},
       2,
       "nowhere"},
      {{"script", "new", "--kind", "backup", "--source", "src", "--dest", "src/inner", "-o",
        "a.kwzscript"},
       1,
       "error 1014"},
      {{"script", "show", "missing.kwzscript"}, 1, "missing.kwzscript"},
      {{"script", "show", "garbage.kwzscript"}, 1, "garbage.kwzscript"},
      {{"script", "check", "exists.kwzscript.d"}, 1, "folder"},
      {{"script", "check"}, 2, "file"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments label each case in a failure message.
    for (const auto& arg : c.args)
      line += arg + " ";
    SCOPED_TRACE(line);
    Result result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    // The first newline is the last character, so the message is exactly one line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
  }
  // No failing case created a.kwzscript, and the file that was already taken still holds x.
  EXPECT_FALSE(fs::exists(folder_ + "/a.kwzscript"));
  std::string kept;
  tdm::readFile(folder_ + "/taken.kwzscript", &kept);
  EXPECT_EQ(kept, "x");
}

TEST_F(ScriptCommandTest, CheckReportsTheValidationErrorWithItsNumber) {
  auto script = KWRScript::newScript(KWRScriptKind::Synchronize);
  // Source and destination are the same folder, which check reports as error 1015, naming the
  // path.
  script->setSources({KWRLocalFileSystemObject::withPath(folder_ + "/src")});
  script->setDestination(KWRLocalFileSystemObject::withPath(folder_ + "/src"));
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(folder_ + "/same.kwzscript")));
  // A property list whose kind is not known, written as raw text so the kind can be anything.
  tdm::writeFileAtomically(folder_ + "/future.kwzscript",
                           tdm::plist::toXml(tdm::Dictionary{{"kind", "teleport"}}));

  Result same = run({"script", "check", "same.kwzscript"});
  EXPECT_EQ(same.status, 1);
  // rfind from position 0 matches only at the start, so the message must begin with the file name
  // and the error number.
  EXPECT_EQ(same.err.rfind("same.kwzscript: error 1015: ", 0), 0u) << same.err;
  EXPECT_NE(same.err.find(folder_ + "/src"), std::string::npos) << same.err;

  Result future = run({"script", "check", "future.kwzscript"});
  EXPECT_EQ(future.status, 1);
  EXPECT_NE(future.err.find("error 1016"), std::string::npos) << future.err;
  EXPECT_NE(future.err.find("teleport"), std::string::npos) << future.err;
  // An unknown kind can still be shown.
  Result shown = run({"script", "show", "future.kwzscript"});
  EXPECT_EQ(shown.status, 0) << shown.err;

  // A location that is no absolute folder would be taken relative to wherever the engine runs.
  auto local = [](const std::string& url) {
    // Builds the stored form of a local location directly, so any URL text can be written into the
    // script file.
    return tdm::Dictionary{{"$class", "KWRLocalFileSystemObject"}, {"url", url}};
  };
  std::string good = tdm::Url::fileURL(folder_ + "/src", true).absoluteString();
  struct Case {
    std::string source, destination;
    const char* field;
  };
  // "file:" alone and "file:relative/dir" name no absolute folder. Each case spoils one side and
  // expects error 1019 with that side's field name.
  for (const Case& c :
       {Case{good, "file:", "destination"}, Case{good, "file:relative/dir", "destination"},
        Case{"file:", tdm::Url::fileURL(folder_ + "/dst", true).absoluteString(), "source"}}) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    tdm::writeFileAtomically(
        folder_ + "/relative.kwzscript",
        tdm::plist::toXml(tdm::Dictionary{{"kind", "backup"},
                                          {"sources", tdm::Array{local(c.source)}},
                                          {"destination", local(c.destination)}}));
    Result relative = run({"script", "check", "relative.kwzscript"});
    EXPECT_EQ(relative.status, 1);
    EXPECT_NE(relative.err.find("error 1019"), std::string::npos) << relative.err;
    EXPECT_NE(relative.err.find(c.field), std::string::npos) << relative.err;
  }
}

}  // namespace
