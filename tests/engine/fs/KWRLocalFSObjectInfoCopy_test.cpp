/*
 * Checks how local file-system objects copy, replace, move, link and remove items, down to bytes,
 * resource forks, owners, modes, dates, extended attributes and immutable flags. Each test builds
 * a scratch folder, wraps its paths with object or child, and holds a WithSettings for its whole
 * run before using them. It then acts through the objects and inspects the disk with lstat,
 * lgetxattr, lsattr and folder listings. failureOf turns what a call throws into a Failure whose
 * number, domain and code are compared, with number 0 meaning success. Some tests fork, and pipes
 * set the order in which parent and child act; steps needing root are skipped or cut short without
 * it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "CopyTestSupport.h"
#include "common/ProgramOutput.h"
#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/run/KWRMainController.h"
#include "engine/run/SpineTestParts.h"
#include "platform/FolderHandle.h"
#include "platform/ResultCodes.h"

namespace copytest {
namespace {

using tdm::test::programOutput;
using tdm::test::runProgram;
using tdm::test::ScratchFolder;

// Error domain the tests expect on the interruption and full-volume failures.
constexpr const char* kOSStatus = "NSOSStatusErrorDomain";
// Extended attribute holding the resource fork, which a copy must carry along with the data and
// count in its progress.
constexpr const char* kRsrc = "user.com.apple.ResourceFork";

std::string xattrOf(const std::string& path, const char* name) {
  char value[65536];
  ssize_t n = lgetxattr(path.c_str(), name, value, sizeof(value));
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

// The struct is zeroed and the lstat result ignored, so a missing path gives st_mode 0 and st_ino
// 0; RemovalRules uses mode 0 to mean the item is gone.
struct stat statOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// lsattr -d reports the item itself rather than a folder's contents, and only the flags column
// before the first space is searched, so an i in the path cannot count.
bool isImmutable(const std::string& path) {
  std::string flags = programOutput({"lsattr", "-d", path});
  return flags.substr(0, flags.find(' ')).find('i') != std::string::npos;
}

// A file of `megabytes` MiB of real (non-sparse) data.
void bigFile(const std::string& path, int megabytes) {
  // One 1 MiB buffer is written megabytes times with its first byte set to the pass number, so the
  // chunks differ; 100 passes give 100 MiB whose chunks start with bytes 0 to 99.
  std::string chunk = pattern(1 << 20, 11);
  // The open is not checked; if it fails, write returns -1 and the assertion below stops the
  // helper.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int i = 0; i < megabytes; i++) {
    chunk[0] = static_cast<char>(i);
    ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  close(fd);
}

// Copies source into the folder under name; the failure, if any.
Failure copyInto(const std::string& source, const std::string& folder, const std::string& name,
                 KWRObjectAction* action = nullptr) {
  // No created object is requested, so nothing comes back that would need releasing; the action,
  // when given, receives the progress.
  auto from = object(source);
  auto to = object(folder);
  return failureOf([&] { from->copyTo(to.get(), name, nullptr, action); });
}

// A running main controller, whose stop flag the copies consult.
class WithMainController {
 public:
  // Members are built in declaration order, so the fixture, record, gate and components all exist
  // before the controller is given them, and they are destroyed after it.
  WithMainController()
      : components_(&record_, &gate_, spine::ControllerOptions{}),
        controller_(fixture_.script, 0, KWRReasonSchedule, components_) {}
  KWRMainController& controller() { return controller_; }

 private:
  spine::ScriptFixture fixture_;
  spine::Record record_;
  spine::Gate gate_;
  spine::TestComponents components_;
  KWRMainController controller_;
};

TEST(KWRLocalFSObjectInfoCopyTest, CopiesDataAndResourceForkReportingEveryByte) {
  ScratchFolder dir;
  dir.folder("dst");
  writeBytes(dir / "data", pattern(1000, 1));
  writeBytes(dir / "fork-only", "");
  ASSERT_EQ(setxattr((dir / "fork-only").c_str(), kRsrc, "0123456789", 10, 0), 0);
  WithSettings settings(rootParams());
  std::vector<bool> copying;
  // Each file's data copy switches this on and then off, giving the four values checked at the
  // end.
  settings.settings().copyingFileData = [&](bool on) { copying.push_back(on); };
  for (const auto& [name, size, fork] :
       {std::tuple<std::string, uint64_t, std::string>{"data", 1000, "<none>"},
        {"fork-only", 10, "0123456789"}}) {
    CountingAction action;
    KWRFSObjectInfo* created = nullptr;
    auto source = object(dir / name);
    auto folder = object(dir / "dst");
    source->copyTo(folder.get(), name, &created, &action);
    // Adopting the created object releases it at the end of each pass through the loop.
    Ref copy = Ref::adopt(created);
    EXPECT_EQ(action.copied, size) << name;
    EXPECT_EQ(readBytes(dir / ("dst/" + name)), readBytes(dir / name)) << name;
    EXPECT_EQ(xattrOf(dir / ("dst/" + name), kRsrc), fork) << name;
    ASSERT_TRUE(copy && copy->exists());
    EXPECT_EQ(copy->name(), name);
    EXPECT_EQ(copy->size(), size);
    EXPECT_EQ(copy->copyURL().path(), dir / ("dst/" + name));
  }
  EXPECT_EQ(namesIn(dir / "dst"), (std::vector<std::string>{"data", "fork-only"}));
  EXPECT_EQ(copying, (std::vector<bool>{true, false, true, false}));
}

// Interrupted copies, with the new file unnamed until complete (false) and, as on volumes
// without unnamed files, under a temporary sibling's name (true).
class InterruptedCopyTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { tdm::TEST_setUnnamedFilesUnavailable(GetParam()); }
  // Restores named-file creation so that later tests in the process are not affected by this
  // instance's setting.
  void TearDown() override { tdm::TEST_setUnnamedFilesUnavailable(false); }
};

// The stop flag is raised once 16 MiB are reported; the copy must stop before 32 MiB, fail as
// interrupted by the user and leave only the old file under the name.
TEST_P(InterruptedCopyTest, StopRemovesTheCopyAndKeepsTheOldFile) {
  ScratchFolder dir;
  dir.folder("dst");
  bigFile(dir / "big", 100);
  writeBytes(dir / "dst/big", "the old file");
  WithSettings settings(rootParams());
  WithMainController run;
  CountingAction action;
  action.onProgress = [&](uint64_t copied) {
    // 16u << 20 is 16 MiB; the copy may pass more bytes before it notices the flag, hence the 32
    // MiB bound below.
    if (copied >= (16u << 20)) run.controller().setStopped(1);
  };
  Failure failure = copyInto(dir / "big", dir / "dst", "big", &action);
  EXPECT_EQ(failure.number, 10310);
  EXPECT_EQ(failure.domain, kOSStatus);
  EXPECT_EQ(failure.code, KWRInterruptedByUserOSCode);
  EXPECT_LT(action.copied, uint64_t{32} << 20);
  EXPECT_EQ(namesIn(dir / "dst"), std::vector<std::string>{"big"});
  EXPECT_EQ(readBytes(dir / "dst/big"), "the old file");
}

TEST_P(InterruptedCopyTest, AKilledCopyLeavesTheOldFileUnderItsName) {
  ScratchFolder dir;
  dir.folder("dst");
  bigFile(dir / "big", 100);
  writeBytes(dir / "dst/big", "the old file");
  // progress tells the parent that the child is 32 MiB into the copy; never is never written, and
  // read on it cannot return 0 for end of file while the child still holds never[1], so the child
  // blocks until it is killed.
  int progress[2], never[2];
  ASSERT_EQ(pipe(progress), 0);
  ASSERT_EQ(pipe(never), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The copying process: tells when it is well into the copy, then waits to be killed.
    close(progress[0]);
    WithSettings settings(rootParams());
    CountingAction action;
    action.onProgress = [&](uint64_t copied) {
      if (copied < (32u << 20)) return;
      char byte = 'x', ignored;
      // Exit statuses 3, 4 and 5 mark paths the child should not reach, since the parent expects
      // it to die by signal.
      if (write(progress[1], &byte, 1) != 1) _exit(3);
      while (read(never[0], &ignored, 1) != 0) {
      }
      _exit(4);
    };
    copyInto(dir / "big", dir / "dst", "big", &action);
    _exit(5);
  }
  close(progress[1]);
  char byte;
  ASSERT_EQ(read(progress[0], &byte, 1), 1);
  // SIGKILL gives the copy no chance to clean up, which is the situation under test.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(progress[0]);
  close(never[0]);
  close(never[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readBytes(dir / "dst/big"), "the old file");
  // An unnamed copy vanishes with its process; a temporary sibling stays for the next run,
  // which recognises it.
  auto names = namesIn(dir / "dst");
  // With unnamed files only big remains; with temporary siblings one leftover name stays, and it
  // must be one that isTemporaryItemName accepts.
  ASSERT_EQ(names.size(), GetParam() ? 2u : 1u);
  for (const auto& name : names) {
    if (name == "big") continue;
    EXPECT_TRUE(KWRLocalFSObjectInfo::isTemporaryItemName(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(NewFiles, InterruptedCopyTest, ::testing::Bool());

// A forked observer reads the target as fast as it can while the parent replaces it 20 times with
// a 3 MiB or a 5 MiB file; every read must equal one whole version.
TEST(KWRLocalFSObjectInfoCopyTest, AReaderNeverSeesAShortFileWhileItIsReplaced) {
  ScratchFolder dir;
  dir.folder("dst");
  const std::string a = pattern(3 << 20, 1), b = pattern(5 << 20, 2);
  writeBytes(dir / "a", a);
  writeBytes(dir / "b", b);
  WithSettings settings(rootParams());
  ASSERT_EQ(copyInto(dir / "a", dir / "dst", "target").number, 0);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t observer = fork();
  ASSERT_GE(observer, 0);
  if (observer == 0) {
    close(done[1]);
    int reads = 0, bad = 0;
    struct pollfd finished = {done[0], POLLIN, 0};
    // With a zero timeout poll returns 0 until the parent closes done[1]; then the read end
    // reports the hang-up and the loop ends.
    while (poll(&finished, 1, 0) == 0) {
      std::string seen = readBytes(dir / "dst/target");
      reads++;
      if (seen != a && seen != b) bad++;
    }
    // Exit 1 means a short or mixed read was seen, 2 that no read happened at all, 0 success.
    _exit(bad ? 1 : reads == 0 ? 2 : 0);
  }
  close(done[0]);
  // Even passes copy b and odd passes copy a, so the last pass, i = 19, leaves a in place.
  for (int i = 0; i < 20; i++)
    ASSERT_EQ(copyInto(dir / (i % 2 ? "a" : "b"), dir / "dst", "target").number, 0);
  close(done[1]);
  int status = 0;
  waitpid(observer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a short or mixed file was seen";
  EXPECT_EQ(namesIn(dir / "dst"), std::vector<std::string>{"target"});
}

// A 32 MiB copy into a loop-mounted 16 MiB ext4 volume must run out of space, report the disk as
// full and leave the listing as it was, with no partial file or temporary name.
TEST(KWRLocalFSObjectInfoCopyTest, AFullVolumeFailsTheCopyAndLeavesTheFolderAsItWas) {
  ScratchFolder dir;
  dir.folder("small");
  std::string image = dir / "small.img";
  ASSERT_EQ(runProgram({"truncate", "-s", "16M", image}), 0);
  ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", image}), 0);
  if (!dir.mount("small", "ext4", image, "loop")) GTEST_SKIP() << "no loop mount here";
  writeBytes(dir / "small/keep", "kept");
  auto before = namesIn(dir / "small");
  bigFile(dir / "big", 32);
  WithSettings settings(rootParams());
  Failure failure = copyInto(dir / "big", dir / "small", "big");
  EXPECT_EQ(failure.number, 10310);
  EXPECT_EQ(failure.domain, kOSStatus);
  EXPECT_EQ(failure.code, tdm::kResultDiskFull);
  EXPECT_EQ(namesIn(dir / "small"), before);
  EXPECT_EQ(readBytes(dir / "small/keep"), "kept");
}

// As the test user, copies root's read-only file (0444) and folder (0555) into a folder that user
// owns.
TEST(KWRLocalFSObjectInfoCopyTest, AUserOtherThanRootOwnsTheCopyAndCanReadAndWriteIt) {
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  ScratchFolder dir;
  chmod(dir.path().c_str(), 0755);
  dir.folder("src", 0755);
  writeBytes(dir / "src/file", "read only, root's");
  chmod((dir / "src/file").c_str(), 0444);
  dir.folder("src/folder", 0555);
  dir.folder("dst", 0755);
  ASSERT_EQ(chown((dir / "dst").c_str(), user->uid, user->gid), 0);
  std::vector<Failure> failures;
  tdm::test::runAsUser(*user, [&] {
    WithSettings settings(KWRFilterParams::initial(false, user->uid, false, false));
    auto source = object(dir / "src");
    auto destination = object(dir / "dst");
    for (const char* name : {"file", "folder"}) {
      auto item = child(source.get(), name);
      failures.push_back(
          failureOf([&] { item->copyTo(destination.get(), name, nullptr, nullptr); }));
    }
  });
  for (const Failure& f : failures)
    EXPECT_EQ(f.number, 0) << f.code;
  // The copies come out as 0644 and 0755, the owner's write bit added to the source modes, and
  // belong to the user rather than root.
  for (const auto& [name, mode] :
       {std::pair<std::string, mode_t>{"file", 0644}, {"folder", 0755}}) {
    struct stat st = statOf(dir / ("dst/" + name));
    EXPECT_EQ(st.st_uid, user->uid) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  EXPECT_EQ(readBytes(dir / "dst/file"), "read only, root's");
}

// The stream is the 10000 data bytes followed by the 3000 fork bytes, 13000 in all, delivered in
// parts that must be put back together.
TEST(KWRLocalFSObjectInfoCopyTest, PartsReassembleTheFileUnderItsNameAfterTheLast) {
  ScratchFolder dir;
  dir.folder("parts");
  dir.folder("dst");
  const std::string data = pattern(10000, 3), fork = pattern(3000, 4);
  const std::string stream = data + fork;
  struct Part {
    uint64_t offset, length;
  };
  auto writePart = [&](const std::string& name, Part part) {
    // A part holds its slice of the data as content and, if it reaches past the data, the whole
    // fork in kRsrc; for {9000, 4000} dataEnd is min(13000, 10000) = 10000, so the content is
    // bytes 9000 to 9999 and the fork is attached.
    uint64_t dataEnd = std::min<uint64_t>(part.offset + part.length, data.size());
    writeBytes(dir / ("parts/" + name),
               part.offset < data.size() ? data.substr(part.offset, dataEnd - part.offset) : "");
    if (part.offset + part.length > data.size()) {
      setxattr((dir / ("parts/" + name)).c_str(), kRsrc, fork.data(), fork.size(), 0);
    }
    // Every part carries this modification time, and the assembled file must keep it.
    dir.setModificationTime("parts/" + name, 1600000000, 777);
  };
  WithSettings settings(rootParams());
  auto folder = object(dir / "dst");
  CountingAction action;
  // Offsets 0, 4000 and 9000 with lengths 4000, 5000 and 4000 cover bytes 0 to 12999 without gap
  // or overlap.
  const Part three[] = {{0, 4000}, {4000, 5000}, {9000, 4000}};
  for (int i = 0; i < 3; i++) {
    std::string name = "p" + std::to_string(i);
    writePart(name, three[i]);
    auto part = object(dir / ("parts/" + name));
    ASSERT_EQ(failureOf([&] {
                part->appendPartToItemFromFolder(folder.get(), "file", three[i].offset,
                                                 three[i].length, fork.size(), data.size(),
                                                 &action);
              }).number,
              0);
    auto names = namesIn(dir / "dst");
    ASSERT_EQ(names.size(), 1u);
    // Until the third part the folder holds one entry under another name; only after the last does
    // it become file.
    EXPECT_EQ(names[0] == "file", i == 2) << names[0];
  }
  EXPECT_EQ(action.copied, stream.size());
  EXPECT_EQ(readBytes(dir / "dst/file"), data);
  EXPECT_EQ(xattrOf(dir / "dst/file", kRsrc), fork);
  EXPECT_EQ(statOf(dir / "dst/file").st_mtim.tv_sec, 1600000000);

  // One part longer than the data: it fills the resource fork as well.
  writePart("whole", {0, stream.size()});
  auto whole = object(dir / "parts/whole");
  // Length 13000 from offset 0, so this single part carries all the data and the fork; with no
  // action nothing counts progress.
  whole->appendPartToItemFromFolder(folder.get(), "single", 0, stream.size(), fork.size(),
                                    data.size(), nullptr);
  EXPECT_EQ(readBytes(dir / "dst/single"), data);
  EXPECT_EQ(xattrOf(dir / "dst/single", kRsrc), fork);
}

TEST(KWRLocalFSObjectInfoCopyTest, ACopyReplacesWhatHasItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "locks need root";
  ScratchFolder dir;
  writeBytes(dir / "new", "new content");
  dir.folder("dst");
  writeBytes(dir / "dst/file", "old");
  writeBytes(dir / "dst/locked", "old and locked");
  ASSERT_EQ(runProgram({"chattr", "+i", dir / "dst/locked"}), 0);
  dir.folder("dst/empty-folder");
  dir.folder("dst/full-folder");
  writeBytes(dir / "dst/full-folder/inside", "stays");
  WithSettings settings(rootParams());
  for (const char* name : {"file", "locked", "empty-folder"}) {
    // A plain file, an immutable file and an empty folder are each replaced: new content and a new
    // inode under the same name.
    ino_t old = statOf(dir / "dst" + "/" + name).st_ino;
    EXPECT_EQ(copyInto(dir / "new", dir / "dst", name).number, 0) << name;
    EXPECT_EQ(readBytes(dir / "dst" + "/" + name), "new content") << name;
    EXPECT_NE(statOf(dir / "dst" + "/" + name).st_ino, old) << name;
  }
  // The new file came from an unlocked source, so the old file's lock does not survive the
  // replacement.
  EXPECT_FALSE(isImmutable(dir / "dst/locked"));
  // A folder that still holds items is not replaced: the copy fails as busy and the folder's
  // content stays.
  Failure failure = copyInto(dir / "new", dir / "dst", "full-folder");
  EXPECT_EQ(failure.number, 10340);
  EXPECT_EQ(failure.code, tdm::kResultBusy);
  EXPECT_EQ(readBytes(dir / "dst/full-folder/inside"), "stays");
  EXPECT_EQ(namesIn(dir / "dst"),
            (std::vector<std::string>{"empty-folder", "file", "full-folder", "locked"}));

  // A locked source gives a locked copy, the lock set once the copy has its name.
  writeBytes(dir / "locked-source", "locked source");
  ASSERT_EQ(runProgram({"chattr", "+i", dir / "locked-source"}), 0);
  EXPECT_EQ(copyInto(dir / "locked-source", dir / "dst", "file").number, 0);
  EXPECT_TRUE(isImmutable(dir / "dst/file"));
}

TEST(KWRLocalFSObjectInfoCopyTest, AttributesGoOntoAnExistingItem) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership needs root";
  ScratchFolder dir;
  writeBytes(dir / "source", "x");
  ASSERT_EQ(setxattr((dir / "source").c_str(), "user.tag", "blue", 4, 0), 0);
  // A file capability (revision 2, effective, CAP_NET_RAW permitted): changing the owner
  // would clear it.
  const uint32_t capability[5] = {0x02000001, 1u << 13, 0, 0, 0};
  ASSERT_EQ(
      setxattr((dir / "source").c_str(), "security.capability", capability, sizeof(capability), 0),
      0);
  // The chown clears the capability written just above, so it is written again after the change of
  // owner.
  ASSERT_EQ(chown((dir / "source").c_str(), 1234, 5678), 0);
  ASSERT_EQ(
      setxattr((dir / "source").c_str(), "security.capability", capability, sizeof(capability), 0),
      0);
  chmod((dir / "source").c_str(), 0751);
  dir.setModificationTime("source", 1500000000, 42);
  writeBytes(dir / "destination", "y");
  // The destination starts with an access ACL and the source has none, so after the copy the ACL
  // must be gone as well.
  ASSERT_EQ(runProgram({"setfacl", "-m", "u:nobody:rwx", dir / "destination"}), 0);
  WithSettings settings(rootParams());
  auto source = object(dir / "source");
  auto destination = object(dir / "destination");
  ASSERT_EQ(failureOf([&] { source->copyAttributesTo(destination.get(), nullptr); }).number, 0);
  struct stat st = statOf(dir / "destination");
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 42);
  EXPECT_EQ(xattrOf(dir / "destination", "user.tag"), "blue");
  EXPECT_EQ(xattrOf(dir / "destination", "security.capability"),
            std::string(reinterpret_cast<const char*>(capability), sizeof(capability)));
  EXPECT_EQ(xattrOf(dir / "destination", "system.posix_acl_access"), "<none>");
  // The object's cached catalog data must show the new owner and the file's inode after the
  // attributes are copied.
  auto* local = static_cast<KWRLocalFSObjectInfo*>(destination.get());
  EXPECT_EQ(local->catalogInfo().userID, 1234u);
  EXPECT_EQ(local->catalogInfo().nodeID, st.st_ino);
}

TEST(KWRLocalFSObjectInfoCopyTest, ALockedFolderIsUnlockedForTheChangeAndLockedAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "locks need root";
  ScratchFolder dir;
  writeBytes(dir / "file", "content");
  dir.folder("other");
  writeBytes(dir / "other/moving", "moves");
  struct Case {
    const char* name;
    std::function<void(KWRFSObjectInfo* folder, KWRFSObjectInfo* file)> change;
    const char* expected;  // what the folder holds afterwards
  };
  // Each change adds or removes an entry in an immutable folder; expected lists the names
  // afterwards in listing order, empty once old is removed.
  const Case cases[] = {
      {"copy", [](auto* folder, auto* file) { file->copyTo(folder, "copy", nullptr, nullptr); },
       "copy old"},
      {"folder",
       [](auto* folder, auto*) {
         KWRFSObjectInfo* made = nullptr;
         folder->createSubFolder("made", &made, nullptr);
         Ref::adopt(made);
       },
       "made old"},
      {"link", [](auto* folder, auto* file) { file->hardLinkTo(folder, "linked", nullptr); },
       "linked old"},
      {"remove", [](auto* folder, auto*) { child(folder, "old")->remove(nullptr); }, ""},
  };
  WithSettings settings(rootParams());
  auto root = object(dir.path());
  auto file = child(root.get(), "file");
  for (const Case& c : cases) {
    std::string name = std::string("locked-") + c.name;
    dir.folder(name);
    writeBytes(dir / (name + "/old"), "old");
    // The folder is locked after old is written, so each change must unlock it and lock it again,
    // which the last check confirms.
    ASSERT_EQ(runProgram({"chattr", "+i", dir / name}), 0);
    auto folder = child(root.get(), name);
    Failure failure = failureOf([&] { c.change(folder.get(), file.get()); });
    EXPECT_EQ(failure.number, 0) << c.name << " " << failure.code;
    std::string held;
    for (const auto& n : namesIn(dir / name))
      held += (held.empty() ? "" : " ") + n;
    EXPECT_EQ(held, c.expected) << c.name;
    EXPECT_TRUE(isImmutable(dir / name)) << c.name;
  }
}

TEST(KWRLocalFSObjectInfoCopyTest, FoldersAreCreatedOrFound) {
  ScratchFolder dir;
  dir.folder("dst");
  dir.folder("dst/existing");
  writeBytes(dir / "dst/existing/inside", "kept");
  writeBytes(dir / "dst/was-a-file", "goes");
  WithSettings settings(rootParams());
  auto parent = object(dir / "dst");
  // Three starting states: nothing there, a folder whose content must be kept, and a file that
  // gives way to a folder.
  for (const char* name : {"new", "existing", "was-a-file"}) {
    // The object that stood for the missing folder comes to designate the folder.
    Ref given = Ref::adopt(new KWRLocalFSObjectInfo(parent.get(), name));
    KWRFSObjectInfo* folder = given.get();
    ASSERT_EQ(failureOf([&] { parent->createSubFolder(name, &folder, nullptr); }).number, 0)
        << name;
    EXPECT_TRUE(given->exists()) << name;
    EXPECT_TRUE(S_ISDIR(statOf(dir / "dst" + "/" + name).st_mode)) << name;
    KWRFSObjectInfo* fresh = nullptr;
    // A second call with nullptr must hand back an object for the folder that now exists.
    parent->createSubFolder(name, &fresh, nullptr);
    Ref hold = Ref::adopt(fresh);
    EXPECT_TRUE(fresh != nullptr && fresh->exists() && fresh->isDirectory()) << name;
  }
  EXPECT_EQ(readBytes(dir / "dst/existing/inside"), "kept");
}

TEST(KWRLocalFSObjectInfoCopyTest, RemovalRules) {
  ScratchFolder dir;
  dir.folder("busy");
  // busy holds only a .KWSyncDB and a .TDMScriptUsed.kwzscript file, and removing it must succeed;
  // full also holds a user file, so removing it must fail as busy.
  writeBytes(dir / "busy/.KWSyncDB", "records");
  writeBytes(dir / "busy/.TDMScriptUsed.kwzscript", "script");
  dir.folder("full");
  writeBytes(dir / "full/.KWSyncDB", "records");
  writeBytes(dir / "full/user-file", "stays");
  writeBytes(dir / "file", "goes");
  // Setting the immutable flag with chattr needs root; without root the locked case is left out of
  // the loop.
  bool root = geteuid() == 0;
  if (root) {
    writeBytes(dir / "locked", "goes too");
    ASSERT_EQ(runProgram({"chattr", "+i", dir / "locked"}), 0);
  }
  WithSettings settings(rootParams());
  auto folder = object(dir.path());
  for (const char* name : {"busy", "file", "locked"}) {
    if (!root && std::string(name) == "locked") continue;
    auto item = child(folder.get(), name);
    EXPECT_EQ(failureOf([&] { item->remove(nullptr); }).number, 0) << name;
    EXPECT_EQ(statOf(dir / name).st_mode, 0u) << name;
  }
  auto full = child(folder.get(), "full");
  Failure failure = failureOf([&] { full->remove(nullptr); });
  EXPECT_EQ(failure.number, 10340);
  EXPECT_EQ(failure.code, tdm::kResultBusy);
  EXPECT_EQ(readBytes(dir / "full/user-file"), "stays");
  // Gone already: nothing to do.
  auto gone = child(folder.get(), "file");
  EXPECT_EQ(failureOf([&] { gone->remove(nullptr); }).number, 0);
}

TEST(KWRLocalFSObjectInfoCopyTest, MovesNeverReplaceAndFollowTheItem) {
  ScratchFolder dir;
  dir.folder("a");
  dir.folder("b");
  writeBytes(dir / "a/item", "moving");
  writeBytes(dir / "b/taken", "stays");
  dir.setModificationTime("a/item", 1400000000, 9);
  WithSettings settings(rootParams());
  auto a = object(dir / "a");
  auto b = object(dir / "b");
  auto item = child(a.get(), "item");
  // Moving onto a taken name fails as a duplicate name and changes neither file.
  Failure failure = failureOf([&] { item->moveTo(b.get(), "taken", nullptr, nullptr); });
  EXPECT_EQ(failure.number, 10380);
  EXPECT_EQ(failure.code, tdm::kResultDuplicateName);
  EXPECT_EQ(readBytes(dir / "b/taken"), "stays");
  EXPECT_EQ(readBytes(dir / "a/item"), "moving");

  KWRFSObjectInfo* moved = nullptr;
  ASSERT_EQ(failureOf([&] { item->moveTo(b.get(), "renamed", &moved, nullptr); }).number, 0);
  Ref hold = Ref::adopt(moved);
  EXPECT_EQ(readBytes(dir / "b/renamed"), "moving");
  // After the move, item itself reports the new path and name, and the modification time travels
  // with the file.
  EXPECT_EQ(item->copyURL().path(), dir / "b/renamed");
  EXPECT_EQ(item->name(), "renamed");
  ASSERT_TRUE(moved && moved->exists());
  EXPECT_EQ(statOf(dir / "b/renamed").st_mtim.tv_sec, 1400000000);
  KWRLocalFSObjectInfo::setPathCachingEnabled(true);
}

TEST(KWRLocalFSObjectInfoCopyTest, HardLinksAndAliases) {
  ScratchFolder dir;
  dir.folder("dst");
  writeBytes(dir / "file", "linked");
  writeBytes(dir / "other", "other");
  dir.symlink("link", "file");
  writeBytes(dir / "dst/existing", "to be replaced");
  WithSettings settings(rootParams());
  auto root = object(dir.path());
  auto dst = object(dir / "dst");
  auto file = child(root.get(), "file");
  auto link = child(root.get(), "link");
  ASSERT_EQ(failureOf([&] { file->hardLinkTo(dst.get(), "hard", nullptr); }).number, 0);
  // The same inode shows that a hard link was made rather than a copy.
  EXPECT_EQ(statOf(dir / "dst/hard").st_ino, statOf(dir / "file").st_ino);
  Failure taken = failureOf([&] { file->hardLinkTo(dst.get(), "hard", nullptr); });
  EXPECT_EQ(taken.number, 10320);
  EXPECT_EQ(taken.code, tdm::kResultDuplicateName);

  // A symbolic link is copied as a link, never linked.
  ASSERT_EQ(failureOf([&] { link->hardLinkTo(dst.get(), "soft", nullptr); }).number, 0);
  EXPECT_TRUE(S_ISLNK(statOf(dir / "dst/soft").st_mode));
  EXPECT_NE(statOf(dir / "dst/soft").st_ino, statOf(dir / "link").st_ino);

  // An existing item is replaced by a link in one step; relinking the same file leaves no
  // temporary name behind.
  auto existing = child(dst.get(), "existing");
  ASSERT_EQ(failureOf([&] { file->overwritehardLinkTo(existing.get(), nullptr); }).number, 0);
  EXPECT_EQ(statOf(dir / "dst/existing").st_ino, statOf(dir / "file").st_ino);
  ASSERT_EQ(failureOf([&] { file->overwritehardLinkTo(existing.get(), nullptr); }).number, 0);
  EXPECT_EQ(namesIn(dir / "dst"), (std::vector<std::string>{"existing", "hard", "soft"}));

  // An alias is a symbolic link to the item's path, replacing what had the name.
  auto other = child(root.get(), "other");
  // hard is replaced by a symbolic link holding the absolute path of other; file keeps its
  // content, so replacing that hard link did not write through it.
  ASSERT_EQ(failureOf([&] { other->makeAliasIn(dst.get(), "hard", nullptr); }).number, 0);
  char target[4096] = {};
  ASSERT_GT(readlink((dir / "dst/hard").c_str(), target, sizeof(target)), 0);
  EXPECT_EQ(std::string(target), dir / "other");
  EXPECT_EQ(readBytes(dir / "file"), "linked");
}

TEST(KWRLocalFSObjectInfoCopyTest, DatesAndLock) {
  ScratchFolder dir;
  writeBytes(dir / "file", "x");
  dir.setModificationTime("file", 1300000000, 1);
  WithSettings settings(rootParams());
  // The object is created while the time is 1300000000 s plus 1 ns; the file is then set to
  // 1700000000, and resetDates must bring back the earlier value.
  auto file = object(dir / "file");
  dir.setModificationTime("file", 1700000000);
  ASSERT_EQ(failureOf([&] { file->resetDates(nullptr); }).number, 0);
  EXPECT_EQ(statOf(dir / "file").st_mtim.tv_sec, 1300000000);
  EXPECT_EQ(statOf(dir / "file").st_mtim.tv_nsec, 1);
  // The lock steps need root for chattr, so without root the test ends here.
  if (geteuid() != 0) return;
  auto* local = static_cast<KWRLocalFSObjectInfo*>(file.get());
  local->setLocked(true);
  EXPECT_TRUE(isImmutable(dir / "file"));
  // After setLocked, the object's catalog data must report the lock as well as the disk.
  EXPECT_TRUE(local->catalogInfo().isLocked());
  local->setLocked(false);
  EXPECT_FALSE(isImmutable(dir / "file"));
}

}  // namespace
}  // namespace copytest
