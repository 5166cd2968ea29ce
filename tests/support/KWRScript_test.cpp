#include "support/KWRScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/FileUtil.h"
#include "support/KWRBackupScript.h"
#include "support/KWRBootableBackupScript.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRRestoreScriptForUI.h"
#include "support/KWRScriptCreationDateException.h"
#include "support/KWRScriptFileSizeException.h"
#include "support/KWRScriptKindException.h"
#include "support/KWRScriptLabelException.h"
#include "support/KWRScriptModificationDateException.h"
#include "support/KWRScriptNameException.h"
#include "support/KWRScriptPathException.h"
#include "support/KWRScriptVisibilityException.h"
#include "support/KWRSpotlightSmartFolderMutableFileSystemObject.h"
#include "support/KWRSynchronizeScript.h"
#include "support/PropertyList.h"

namespace {

namespace fs = std::filesystem;
using Descriptors = std::vector<std::shared_ptr<KWRFileSystemObject>>;

class KWRScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tdm-script-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  std::string makeFolder(const std::string& name) const {
    fs::create_directories(path(name));
    return path(name);
  }
  static std::shared_ptr<KWRLocalFileSystemObject> local(const std::string& p) {
    return KWRLocalFileSystemObject::withPath(p);
  }

  std::string folder_;
};

// A script of the given kind with every setting of every group set away from its default.
std::shared_ptr<KWRScript> everyOptionSet(KWRScriptKind kind, const std::string& root) {
  auto script = KWRScript::newScript(kind);
  script->setName("Every option");
  script->setUid(1234);
  script->setRunAsRoot(true);
  script->setDoNotDeleteAnything(true);
  script->setIconData(tdm::Data{std::string("\x89PNG\0icon", 9)});
  script->setSources({KWRLocalFileSystemObject::withPath(root + "/src one"),
                      std::make_shared<KWRNetworkFileSystemObject>(
                          *tdm::Url::fromString("smb://ann@server/share/Docs")),
                      std::make_shared<KWRSpotlightSmartFolderMutableFileSystemObject>(
                          std::vector<std::string>{"kind == image", "size > 1000"},
                          std::vector<std::string>{root + "/src one"})});
  script->setDestination(std::make_shared<KWRDiskImageFileSystemObject>(
      KWRLocalFileSystemObject::withPath(root + "/dest"), "Backup image", true));
  script->setLastExecutionURL(tdm::Url::fileURL(root + "/logs/run.kwzlogs/Description"));
  script->setIgnoredErrorCodesIndexes({3050, 10321, 30000});

  KWRBackupOptions backup;
  backup.setDisableIncrementalBackup(false);
  backup.setIncrementalBackupMode(KWRBackupOptions::kKeepNumberOfVersions);
  backup.setNumberOfVersions(7);
  backup.setDontUseHardlinksForIncrementalBackups(true);
  backup.setOverwriteDestination(true);
  backup.setBackupToDestinationRoot(true);
  backup.setResolveAliases(true);
  backup.setDeleteSucessfullyCopiedItems(true);
  script->setBackupOptions(backup);
  KWRSynchronisationOptions sync;
  sync.setConflictsDefaults(1007);
  script->setSynchronisationOptions(sync);
  KWRBootableBackupOptions bootable;
  bootable.setRepairDestination(true);
  bootable.setRepairPermissionsOnDestinaton(true);
  script->setBootableBackupOptions(bootable);
  KWRPrepOptions prep;
  prep.setIsSNLInstalled(true);
  prep.setScanFilesWithSNL(true);
  prep.setExecutePrepApplication(true);
  prep.setPrepApplication(KWRLocalFileSystemObject::withPath(root + "/before.sh"));
  script->setPrepOptions(prep);
  KWRPostExecutionOptions post;
  post.setExecuteApplication(true);
  post.setPostApplication(KWRLocalFileSystemObject::withPath(root + "/after.sh"));
  post.setPostAction(KWRPostExecutionOptions::kLaunchScript);
  post.setScriptURL(tdm::Url::fileURL(root + "/next.kwzscript"));
  post.setUnmountDestinationVolumeAction(KWRPostExecutionOptions::kKeepMounted);
  script->setPostExecutionOptions(post);
  KWRExceptionsOptions rules;
  rules.setAllCretariasRequired(true);
  rules.setDoNoCopyExceptions(false);
  rules.setExceptionsTable({
      std::make_shared<KWRScriptNameException>(kKWRConditionEndsWith, ".tmp"),
      std::make_shared<KWRScriptPathException>(kKWRConditionIsNot,
                                               KWRLocalFileSystemObject::withPath(root + "/x")),
      std::make_shared<KWRScriptKindException>(kKWRConditionIs, KWRScriptKindException::kOtherType,
                                               "public.python-script"),
      std::make_shared<KWRScriptFileSizeException>(kKWRConditionIsGreaterThan, 5ull << 32),
      std::make_shared<KWRScriptCreationDateException>(kKWRConditionIsAfter, tdm::Date{3.0e8}),
      std::make_shared<KWRScriptModificationDateException>(kKWRConditionIs, tdm::Date{4.0e8}),
      std::make_shared<KWRScriptLabelException>(kKWRConditionIsNot, 2),
      std::make_shared<KWRScriptVisibilityException>(0, false),
  });
  script->setExceptionsOptions(rules);
  KWRSchedulingEntry schedule;
  schedule.setSchedulingEnabled(true);
  schedule.setNextExecution(tdm::Date{7.5e8});
  schedule.setWakeUpIfNeeded(true);
  schedule.setScheduleWhenUserIsNotLoggedIn(true);
  schedule.setSchedulingTable({{1, KWRSchedulingTableEntry::kDays, tdm::Date{7.5e8}},
                               {0, KWRSchedulingTableEntry::kHours, tdm::Date{7.6e8}}});
  schedule.setAutoexecuteEnabled(true);
  schedule.setScheduledFileSystemObject(
      std::make_shared<KWRLocalFileSystemObject>(tdm::Url::fileURL("/media/ann/USB", true)));
  script->setSchedulingOptions(schedule);
  return script;
}

TEST_F(KWRScriptTest, EveryKindWithEveryOptionSurvivesWriteAndRead) {
  for (KWRScriptKind kind : {KWRScriptKind::Backup, KWRScriptKind::Synchronize,
                             KWRScriptKind::BootableBackup, KWRScriptKind::Restore}) {
    SCOPED_TRACE(KWRScript::kindName(kind));
    auto written = everyOptionSet(kind, folder_);
    std::string file = path(std::string(KWRScript::kindName(kind)) + ".kwzscript");
    std::string error;
    ASSERT_TRUE(written->writeToURL(tdm::Url::fileURL(file), &error)) << error;

    std::string reason;
    auto read = KWRScript::scriptWithPath(file, &reason);
    ASSERT_NE(read, nullptr) << reason;
    EXPECT_EQ(read->kind(), kind);
    EXPECT_EQ(read->document(), written->document());
    EXPECT_TRUE(read->isEqualTo(*written));

    // The typed view of what was read back.
    EXPECT_EQ(read->name(), "Every option");
    EXPECT_TRUE(read->runAsRoot());
    EXPECT_TRUE(read->doNotDeleteAnything());
    EXPECT_TRUE(read->hasAlreadyBeenExecuted());
    EXPECT_EQ(read->ignoredErrorCodesIndexes(), (std::set<int64_t>{3050, 10321, 30000}));
    ASSERT_EQ(read->sources().size(), 3u);
    EXPECT_TRUE(read->source()->isEqualTo(*written->source()));
    EXPECT_TRUE(read->destination()->isEqualTo(*written->destination()));
    EXPECT_EQ(read->backupOptions().numberOfVersions(), 7);
    EXPECT_EQ(read->synchronisationOptions().conflictsDefaults(), 1007);
    EXPECT_TRUE(read->bootableBackupOptions().repairPermissionsOnDestinaton());
    EXPECT_TRUE(read->prepOptions().prepApplication()->isEqualTo(
        *KWRLocalFileSystemObject::withPath(folder_ + "/before.sh")));
    EXPECT_EQ(read->postExecutionOptions().scriptURL(),
              tdm::Url::fileURL(folder_ + "/next.kwzscript"));
    auto rules = read->exceptionsOptions().exceptionsTable();
    auto expectedRules = written->exceptionsOptions().exceptionsTable();
    ASSERT_EQ(rules.size(), 8u);
    for (size_t i = 0; i < rules.size(); i++)
      EXPECT_TRUE(rules[i]->isEqualTo(*expectedRules[i]));
    auto size = std::dynamic_pointer_cast<KWRScriptFileSizeException>(rules[3]);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->fileSizeValue(), 5ull << 32);
    EXPECT_EQ(read->schedulingOptions().schedulingTable().size(), 2u);
    EXPECT_TRUE(read->hasSameSources(*written));
    EXPECT_TRUE(read->schedulingOptions().scheduledFileSystemObject()->isEqualTo(
        KWRLocalFileSystemObject(tdm::Url::fileURL("/media/ann/USB"))));
    for (bool has : {read->hasBackupOptions(), read->hasPrepOptions(),
                     read->hasPostExecutionOptions(), read->hasExceptionsOptions(),
                     read->hasSchedulingOptions(), read->hasScriptTypeSpecificOptions()}) {
      EXPECT_TRUE(has);
    }

    // The same through an archive, as scripts travel in messages.
    auto copy = tdm::unarchiveAs<KWRScript>(tdm::archive(*read), &reason);
    ASSERT_NE(copy, nullptr) << reason;
    EXPECT_EQ(copy->archiveClassName(), read->archiveClassName());
    // The archive carries the owner the sender determined (the file's), not the stored claim.
    EXPECT_EQ(copy->uid(), read->uid());
    tdm::Dictionary sent = copy->document(), kept = read->document();
    sent.remove("uid");
    kept.remove("uid");
    EXPECT_EQ(sent, kept);
    if (kind != KWRScriptKind::Restore) {
      EXPECT_EQ(copy->scriptFileURL(), tdm::Url::fileURL(file));
      EXPECT_TRUE(copy->isEqualTo(*read));
    }
  }
}

TEST_F(KWRScriptTest, MissingGroupsReadAsSafeDefaults) {
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  EXPECT_TRUE(script->backupOptions().disableIncrementalBackup());
  EXPECT_EQ(script->backupOptions().incrementalBackupMode(), KWRBackupOptions::kKeepAllVersions);
  EXPECT_EQ(script->synchronisationOptions().conflictsDefaults(), 1000);
  // A rule group without its mode leaves matching items out instead of taking only them.
  EXPECT_TRUE(script->exceptionsOptions().doNoCopyExceptions());
  EXPECT_FALSE(script->hasExceptionsOptions());

  // A group that only restates defaults counts as absent.
  KWRPostExecutionOptions post;
  post.setPostAction(KWRPostExecutionOptions::kNoAction);
  post.setExecuteApplication(false);
  script->setPostExecutionOptions(post);
  EXPECT_FALSE(script->hasPostExecutionOptions());
  EXPECT_FALSE(script->hasScriptTypeSpecificOptions());
}

TEST_F(KWRScriptTest, UnreadableFilesGiveNoScript) {
  std::string malformed = std::string(TIDEMARK_TEST_DATA_DIR) + "/malformed-plists";
  std::vector<std::string> files = {path("missing.kwzscript"), makeFolder("folder.kwzscript")};
  for (const auto& entry : fs::directory_iterator(malformed))
    files.push_back(entry.path());
  ASSERT_GT(files.size(), 10u);
  ASSERT_TRUE(
      tdm::writeFileAtomically(path("array.kwzscript"), tdm::plist::toXml(tdm::Array{1, 2})));
  ASSERT_TRUE(tdm::writeFileAtomically(path("no-kind.kwzscript"),
                                       tdm::plist::toXml(tdm::Dictionary{{"name", "x"}})));
  files.push_back(path("array.kwzscript"));
  files.push_back(path("no-kind.kwzscript"));
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string reason;
    EXPECT_EQ(KWRScript::scriptWithPath(file, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
  }
}

TEST_F(KWRScriptTest, BinaryDocumentsAreRead) {
  auto script = KWRScript::newScript(KWRScriptKind::Synchronize);
  script->setName("Binary");
  ASSERT_TRUE(tdm::writeFileAtomically(path("b.kwzscript"),
                                       tdm::plist::toBinary(tdm::Value(script->document()))));
  auto read = KWRScript::scriptWithPath(path("b.kwzscript"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->kind(), KWRScriptKind::Synchronize);
  EXPECT_EQ(read->name(), "Binary");
}

TEST_F(KWRScriptTest, ValidateRefusesScriptsThatCannotRun) {
  std::string src = makeFolder("data"), dest = makeFolder("backup");
  makeFolder("data/inner");
  fs::create_directory_symlink(dest, path("link-to-backup"));

  struct Case {
    const char* what;
    KWRScriptKind kind;
    Descriptors sources;
    std::shared_ptr<KWRFileSystemObject> destination;
    int64_t expected;  // 0: valid
  };
  auto image = std::make_shared<KWRDiskImageFileSystemObject>(local(src), "image");
  std::vector<Case> cases = {
      {"valid", KWRScriptKind::Backup, {local(src)}, local(dest), 0},
      {"valid sync", KWRScriptKind::Synchronize, {local(src)}, local(dest), 0},
      {"image inside the source", KWRScriptKind::Backup, {local(src)}, image, 0},
      {"sibling with a common prefix",
       KWRScriptKind::Backup,
       {local(src)},
       local(path("data2")),
       0},
      {"no source", KWRScriptKind::Backup, {}, local(dest), KWRScriptHasNoSourceError},
      {"no destination",
       KWRScriptKind::Backup,
       {local(src)},
       nullptr,
       KWRScriptHasNoDestinationError},
      {"source inside destination",
       KWRScriptKind::Backup,
       {local(src + "/inner")},
       local(src),
       KWRScriptSourceInsideDestinationError},
      {"destination inside source",
       KWRScriptKind::Synchronize,
       {local(src)},
       local(src + "/inner"),
       KWRScriptDestinationInsideSourceError},
      {"destination is a source",
       KWRScriptKind::BootableBackup,
       {local(dest)},
       local(dest + "/"),
       KWRScriptDestinationIsSourceError},
      {"second source is the destination via a link",
       KWRScriptKind::Backup,
       {local(src), local(path("link-to-backup"))},
       local(dest),
       KWRScriptDestinationIsSourceError},
      {"same share, different case",
       KWRScriptKind::Backup,
       {std::make_shared<KWRNetworkFileSystemObject>(*tdm::Url::fromString("smb://nas/Share/A"))},
       std::make_shared<KWRNetworkFileSystemObject>(*tdm::Url::fromString("smb://NAS/share")),
       KWRScriptSourceInsideDestinationError},
      {"unknown kind",
       KWRScriptKind::Unknown,
       {local(src)},
       local(dest),
       KWRScriptUnknownKindError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<KWRScript> script =
        c.kind == KWRScriptKind::Unknown
            ? KWRScript::scriptWithDocument(tdm::Dictionary{{"kind", "archive"}})
            : KWRScript::newScript(c.kind);
    script->setSources(c.sources);
    script->setDestination(c.destination);
    std::shared_ptr<KWRError> error;
    EXPECT_EQ(script->validate(&error), c.expected == 0);
    if (c.expected == 0) continue;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), c.expected);
    EXPECT_FALSE(error->userInfo().get("reason").asString().empty());
    // The error travels to the agent and the logs like any other.
    auto copy = tdm::unarchiveAs<KWRError>(tdm::archive(*error));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, *error);
  }
}

TEST_F(KWRScriptTest, ValidateRefusesUnreadablePartsAndUnsafeVersionCounts) {
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setSources({local(makeFolder("a"))});
  script->setDestination(local(makeFolder("b")));
  KWRBackupOptions backup;
  backup.setDisableIncrementalBackup(false);
  backup.setIncrementalBackupMode(KWRBackupOptions::kKeepNumberOfVersions);
  backup.setNumberOfVersions(0);
  script->setBackupOptions(backup);
  std::shared_ptr<KWRError> error;
  EXPECT_FALSE(script->validate(&error));
  EXPECT_EQ(error->code(), KWRScriptInvalidVersionsError);
  backup.setNumberOfVersions(1);
  script->setBackupOptions(backup);
  EXPECT_TRUE(script->validate(&error));

  tdm::Dictionary document = script->document();
  tdm::Array sources = document.get("sources").asArray();
  sources.push_back(tdm::Dictionary{{"$class", "KWRFutureFileSystemObject"}});
  document.set("sources", sources);
  auto damaged = KWRScript::scriptWithDocument(document);
  EXPECT_EQ(damaged->sources().size(), 1u);
  EXPECT_FALSE(damaged->validate(&error));
  EXPECT_EQ(error->code(), KWRScriptUnreadablePartError);
}

// Runs `change` on the script file in a child process, as another program would.
void changeInAnotherProcess(const std::string& file,
                            const std::function<void(KWRScript&)>& change) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto script = KWRScript::scriptWithPath(file);
    if (!script) _exit(2);
    change(*script);
    _exit(script->synchronize() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KWRScriptTest, SynchronizeMergesChangesSavedByAnotherProcess) {
  std::string file = path("shared.kwzscript");
  auto original = KWRScript::newScript(KWRScriptKind::Backup);
  original->setName("Shared");
  original->setSources({local(makeFolder("a"))});
  original->setDestination(local(makeFolder("b")));
  ASSERT_TRUE(original->writeToURL(tdm::Url::fileURL(file)));

  auto engine = KWRScript::scriptWithPath(file);
  ASSERT_NE(engine, nullptr);
  // Another process records a run and changes the versions; this one ignores an error and
  // also changes the versions.
  changeInAnotherProcess(file, [](KWRScript& script) {
    script.setLastExecutionURL(tdm::Url::fileURL("/var/lib/tidemark/logs/x.kwzlogs/Description"));
    KWRBackupOptions backup = script.backupOptions();
    backup.setNumberOfVersions(9);
    backup.setResolveAliases(true);
    script.setBackupOptions(backup);
  });
  engine->setIgnoredErrorCodesIndexes({3050});
  KWRBackupOptions backup = engine->backupOptions();
  backup.setNumberOfVersions(3);
  engine->setBackupOptions(backup);
  std::string error;
  ASSERT_TRUE(engine->synchronize(&error)) << error;

  for (const auto& script : {engine, KWRScript::scriptWithPath(file)}) {
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->hasAlreadyBeenExecuted());
    EXPECT_EQ(script->ignoredErrorCodesIndexes(), std::set<int64_t>{3050});
    EXPECT_EQ(script->backupOptions().numberOfVersions(), 3);  // our change wins its setting
    EXPECT_TRUE(script->backupOptions().resolveAliases());     // theirs keeps the others
  }

  // Unchanged on both sides: synchronize only picks up the other process's change.
  changeInAnotherProcess(file, [](KWRScript& script) { script.setName("Renamed"); });
  ASSERT_TRUE(engine->synchronize(&error)) << error;
  EXPECT_EQ(engine->name(), "Renamed");
}

// A run keeps the document it started with: its own saves reach the file without undoing
// what others saved, and what others saved never reaches the run.
TEST_F(KWRScriptTest, AKeptScriptSavesItsChangesAndTakesNoneIn) {
  std::string file = path("kept.kwzscript");
  auto original = KWRScript::newScript(KWRScriptKind::Backup);
  original->setName("Kept");
  ASSERT_TRUE(original->writeToURL(tdm::Url::fileURL(file)));
  auto run = KWRScript::scriptWithPath(file);
  ASSERT_NE(run, nullptr);
  run->keepContents();

  std::string error;
  for (int64_t number : {3050, 3051}) {
    changeInAnotherProcess(file, [number](KWRScript& script) {
      script.setName("Renamed " + std::to_string(number));
      KWRPrepOptions prep = script.prepOptions();
      prep.setExecutePrepApplication(true);
      script.setPrepOptions(prep);
    });
    std::set<int64_t> ignored = run->ignoredErrorCodesIndexes();
    ignored.insert(number);
    run->setIgnoredErrorCodesIndexes(ignored);
    ASSERT_TRUE(run->synchronize(&error)) << error;

    auto stored = KWRScript::scriptWithPath(file);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->name(), "Renamed " + std::to_string(number));
    EXPECT_TRUE(stored->prepOptions().executePrepApplication());
    EXPECT_EQ(stored->ignoredErrorCodesIndexes(), ignored);
    EXPECT_EQ(run->name(), "Kept");
    EXPECT_FALSE(run->prepOptions().executePrepApplication());
  }
}

TEST_F(KWRScriptTest, SynchronizeNeitherRecreatesNorClobbers) {
  std::string file = path("s.kwzscript");
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(file)));

  std::string error;
  ASSERT_TRUE(tdm::writeFileAtomically(file, "<plist><dict><key>"));
  script->setName("x");
  EXPECT_FALSE(script->synchronize(&error));
  std::string contents;
  ASSERT_TRUE(tdm::readFile(file, &contents));
  EXPECT_EQ(contents, "<plist><dict><key>");

  fs::remove(file);
  EXPECT_FALSE(script->synchronize(&error));
  EXPECT_FALSE(fs::exists(file));

  auto unsaved = KWRScript::newScript(KWRScriptKind::Backup);
  EXPECT_FALSE(unsaved->synchronize(&error));
  EXPECT_FALSE(KWRRestoreScriptForUI().synchronize(&error));
}

TEST_F(KWRScriptTest, OwnerComesFromTheFileAndSurvivesARootSave) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  std::string file = path("owned.kwzscript");
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setUid(0);  // a stored claim; the file's owner decides
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(file)));
  ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  auto read = KWRScript::scriptWithPath(file);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->uid(), 4321u);
  read->setLastExecutionURL(tdm::Url::fileURL("/tmp/Description"));
  ASSERT_TRUE(read->synchronize());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read->uid(), 4321u);
}

// A document that is a link is saved where it points, unless the link is someone else's than
// the file's: a link a user plants to root's file does not make root replace that file.
TEST_F(KWRScriptTest, SavingThroughALinkNeedsTheLinksOwnerToOwnTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link away";
  std::string target = path("target.kwzscript");
  auto original = KWRScript::newScript(KWRScriptKind::Backup);
  original->setName("Target");
  ASSERT_TRUE(original->writeToURL(tdm::Url::fileURL(target)));
  std::string link = path("link.kwzscript");
  fs::create_symlink(target, link);

  for (uid_t linkOwner : {0u, 4321u}) {
    ASSERT_EQ(lchown(link.c_str(), linkOwner, linkOwner), 0);
    auto script = KWRScript::scriptWithPath(link);
    ASSERT_NE(script, nullptr);
    script->setName("Saved by " + std::to_string(linkOwner));
    std::string error;
    EXPECT_EQ(script->synchronize(&error), linkOwner == 0) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(KWRScript::scriptWithPath(target)->name(), "Saved by 0");
  }
}

TEST_F(KWRScriptTest, AllScriptsListsTheScriptsOfTheFolders) {
  std::string first = makeFolder("first"), second = makeFolder("second");
  auto write = [](const std::string& file, const std::string& name) {
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName(name);
    ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(file)));
  };
  write(first + "/b.kwzscript", "B");
  write(first + "/a.kwzscript", "A");
  write(first + "/.hidden.kwzscript", "Hidden");
  write(second + "/c", "C");
  ASSERT_TRUE(tdm::writeFileAtomically(second + "/notes.txt", "not a script"));
  fs::create_directory(second + "/folder");

  std::vector<std::string> names;
  for (const auto& script : KWRScript::allScripts({first, second, path("missing")})) {
    names.push_back(script->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));

  KWRScript::setRegisteredFoldersProvider([second] { return std::vector<std::string>{second}; });
  EXPECT_EQ(KWRScript::allScripts().size(), 1u);
  KWRScript::setRegisteredFoldersProvider(nullptr);
}

TEST_F(KWRScriptTest, SavesAreAnnounced) {
  std::vector<std::string> saved;
  KWRScript::setScriptSavedObserver(
      [&saved](const KWRScript& script) { saved.push_back(script.scriptFileURL().path()); });
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(path("n.kwzscript"))));
  ASSERT_TRUE(script->synchronize());  // nothing changed: no write, no announcement
  script->setName("changed");
  ASSERT_TRUE(script->synchronize());
  KWRScript::setScriptSavedObserver(nullptr);
  EXPECT_EQ(saved, (std::vector<std::string>{path("n.kwzscript"), path("n.kwzscript")}));
}

TEST_F(KWRScriptTest, AdvancingTheScheduleIsStoredInTheScript) {
  auto script = everyOptionSet(KWRScriptKind::Backup, folder_);
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(path("s.kwzscript"))));
  tdm::Date after{7.5e8 + 1};
  script->updateNextExecutionDateAfterRunning(after);
  ASSERT_TRUE(script->synchronize());
  auto read = KWRScript::scriptWithPath(path("s.kwzscript"));
  ASSERT_NE(read, nullptr);
  auto next = read->schedulingOptions().nextExecution();
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(next->seconds, after.seconds);
  EXPECT_LE(next->seconds, after.seconds + 86400 + 3600);
}

TEST_F(KWRScriptTest, StoredLocationStandsForTheOriginal) {
  std::string original = path("original.kwzscript");
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(original)));
  // A byte copy, as written into a backup destination.
  fs::copy_file(original, path(".TDMBackupScript"));
  auto plain = KWRScript::scriptWithURL(tdm::Url::fileURL(path(".TDMBackupScript")));
  auto stored =
      KWRScript::scriptWithURL(tdm::Url::fileURL(path(".TDMBackupScript")), nullptr, true);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(plain->isEqualTo(*script));
  EXPECT_TRUE(stored->isEqualTo(*script));
  EXPECT_TRUE(stored->hasSameSources(*script));
  EXPECT_EQ(stored->name(), "original");
}

TEST_F(KWRScriptTest, RestoreJobCarriesTheRestoredSettings) {
  auto backup = everyOptionSet(KWRScriptKind::Backup, folder_);
  ASSERT_TRUE(backup->writeToURL(tdm::Url::fileURL(path("b.kwzscript"))));
  auto job = KWRRestoreScriptForUI::withRestoredScript(*backup, local(path("dest/item")),
                                                       local(makeFolder("restore here")));
  EXPECT_EQ(job->scriptFileURL().absoluteString(), "tdmSpecialScript://restore/");
  EXPECT_EQ(job->restoredScriptURL(), tdm::Url::fileURL(path("b.kwzscript")));
  EXPECT_EQ(job->name(), backup->name());
  EXPECT_EQ(job->sources().size(), 1u);
  EXPECT_EQ(job->backupOptions(), backup->backupOptions());
}

}  // namespace
