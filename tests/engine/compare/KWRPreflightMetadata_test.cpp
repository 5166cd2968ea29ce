// Changes that leave an item's data alone (attributes, access lists, modes, owners, folder
// membership, pipes and devices) reach the copy: after each change a run leaves a destination
// that rsync finds equal to the source, and the run after it has nothing left to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "PreflightTestParts.h"
#include "TreePair.h"
#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/filters/KWRFilterParams.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace preflight_test {
namespace {

using tdm::test::runProgram;
using tdm::test::ScratchFolder;

void setAttribute(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << path;
}

void setAcl(const std::string& path, const std::string& entries, bool folderDefault = false) {
  std::vector<std::string> args{"setfacl"};
  if (folderDefault) args.push_back("-d");
  args.insert(args.end(), {"-m", entries, path});
  ASSERT_EQ(runProgram(args), 0) << path;
}

void makeNode(const std::string& path, mode_t mode, dev_t device = 0) {
  ASSERT_EQ(mknod(path.c_str(), mode, device), 0) << path;
}

void setTimeNow(const std::string& path) {
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The failed actions of a run that has executed: "<description> <error number>", one a line.
std::string errorsOf(const PreflightRun& run) {
  std::string errors;
  for (KWRObjectAction* action : run.publishedActions()) {
    if (KWRCopyObjectException* error = action->getError()) {
      errors += describe(action) + " " + std::to_string(error->getKWRErrorCode()) + "\n";
    }
  }
  return errors;
}

// One kind of change: the source tree made before the first run, and the change made after it.
// Both see the folder that holds "source" and "destination".
struct Change {
  const char* name;
  std::function<void(ScratchFolder&)> make;
  std::function<void(ScratchFolder&)> change;
};

void baseTree(ScratchFolder& dir) {
  dir.folder("source");
  dir.folder("source/d");
  dir.folder("source/d/e");
  dir.file("source/d/a", "a");
  dir.file("source/d/b", "bb");
  dir.file("source/d/e/c", "ccc");
}

const Change kChanges[] = {
    {"extended attributes only",
     [](ScratchFolder& dir) {
       setAttribute(dir / "source/d/a", "user.kept", "1");
       setAttribute(dir / "source/d/a", "user.gone", "x");
       setAttribute(dir / "source/d/e", "user.folder", "1");
     },
     [](ScratchFolder& dir) {
       setAttribute(dir / "source/d/a", "user.kept", "2");
       ASSERT_EQ(lremovexattr((dir / "source/d/a").c_str(), "user.gone"), 0);
       setAttribute(dir / "source/d/b", "user.new", std::string("\0\xff", 2));
       setAttribute(dir / "source/d/e", "user.folder", "2");
     }},
    {"access lists only", [](ScratchFolder& dir) { setAcl(dir / "source/d/b", "u:nobody:r"); },
     [](ScratchFolder& dir) {
       setAcl(dir / "source/d/a", "u:nobody:rw");
       ASSERT_EQ(runProgram({"setfacl", "-b", dir / "source/d/b"}), 0);
       setAcl(dir / "source/d/e", "u:nobody:rx", true);
     }},
    {"mode and owner only", nullptr,
     [](ScratchFolder& dir) {
       ASSERT_EQ(chmod((dir / "source/d/a").c_str(), 0600), 0);
       ASSERT_EQ(chmod((dir / "source/d/e").c_str(), 0700), 0);
       ASSERT_EQ(lchown((dir / "source/d/b").c_str(), 65534, 65534), 0);
     }},
    {"file added to a folder", nullptr,
     [](ScratchFolder& dir) { dir.file("source/d/e/new", "n"); }},
    {"files deleted and renamed", nullptr,
     [](ScratchFolder& dir) {
       ASSERT_EQ(unlink((dir / "source/d/e/c").c_str()), 0);
       ASSERT_EQ(rename((dir / "source/d/a").c_str(), (dir / "source/d/a2").c_str()), 0);
       ASSERT_EQ(rename((dir / "source/d/b").c_str(), (dir / "source/d/e/b").c_str()), 0);
     }},
    // What a run killed before it set its folders' times leaves behind.
    {"destination folder times left wrong", nullptr,
     [](ScratchFolder& dir) {
       setTimeNow(dir / "destination/d");
       setTimeNow(dir / "destination/d/e");
     }},
    {"pipes, sockets and devices",
     [](ScratchFolder& dir) {
       makeNode(dir / "source/d/pipe", S_IFIFO | 0640);
       makeNode(dir / "source/d/socket", S_IFSOCK | 0755);
       makeNode(dir / "source/d/e/device", S_IFCHR | 0600, makedev(1, 3));
     },
     [](ScratchFolder& dir) {
       ASSERT_EQ(unlink((dir / "source/d/e/device").c_str()), 0);
       makeNode(dir / "source/d/e/device", S_IFCHR | 0600, makedev(1, 5));
       ASSERT_EQ(unlink((dir / "source/d/socket").c_str()), 0);
       makeNode(dir / "source/d/socket", S_IFIFO | 0600);
       makeNode(dir / "source/d/e/block", S_IFBLK | 0600, makedev(7, 200));
     }},
    // The folder's content reappears under the link's old name: its deletion waits for the
    // copy, and the link's copy for the deletion.
    {"a folder and a link trade names",
     [](ScratchFolder& dir) { ASSERT_EQ(symlink("e", (dir / "source/d/l").c_str()), 0); },
     [](ScratchFolder& dir) {
       ASSERT_EQ(renameat2(AT_FDCWD, (dir / "source/d/e").c_str(), AT_FDCWD,
                           (dir / "source/d/l").c_str(), RENAME_EXCHANGE),
                 0);
     }},
    // Same bytes and dates: nothing but the link count tells the change.
    {"separate files become one",
     [](ScratchFolder& dir) {
       dir.file("source/d/twin", "a");
       dir.file("source/d/e/twin", "a");
       for (const char* twin : {"source/d/twin", "source/d/e/twin"}) {
         ASSERT_EQ(runProgram({"touch", "-r", dir / "source/d/a", dir / twin}), 0);
       }
     },
     [](ScratchFolder& dir) {
       for (const char* twin : {"source/d/twin", "source/d/e/twin"}) {
         ASSERT_EQ(unlink((dir / twin).c_str()), 0);
         ASSERT_EQ(link((dir / "source/d/a").c_str(), (dir / twin).c_str()), 0);
       }
     }},
};

TEST(PreflightMetadataTest, EachChangeReachesTheCopyAndTheNextRunHasNothingToDo) {
  for (Strategy strategy : {Strategy::Clone, Strategy::BackupDeleting}) {
    for (const Change& c : kChanges) {
      SCOPED_TRACE(std::string(strategyName(strategy)) + ": " + c.name);
      ScratchFolder dir;
      baseTree(dir);
      if (c.make) c.make(dir);
      dir.folder("destination");
      const std::string source = dir / "source", destination = dir / "destination";
      auto runOnce = [&] {
        PreflightRun run;
        EXPECT_EQ(run.compare(strategy, source, destination), 0);
        run.execute();
        EXPECT_EQ(errorsOf(run), "");
        return run.published();
      };
      runOnce();
      ASSERT_EQ(differences(source, destination, true), std::set<std::string>{});
      c.change(dir);
      runOnce();
      EXPECT_EQ(differences(source, destination, true), std::set<std::string>{});
      EXPECT_EQ(runOnce(), "");
    }
  }
}

// A user may give their own files access lists: a run as that user copies them, and copies a
// later change of them, or of a mode, alone. A device node, which only root may make, is skipped
// and said so.
TEST(PreflightMetadataTest, AUsersRunKeepsTheAccessListsOfTheirFilesAndSkipsDevices) {
  std::optional<tdm::test::TestUser> user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  ScratchFolder dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  baseTree(dir);
  setAcl(dir / "source/d/a", "u:nobody:r");
  setAcl(dir / "source/d/e", "u:nobody:rx", true);
  makeNode(dir / "source/d/device", S_IFCHR | 0600, makedev(1, 3));
  dir.folder("destination");
  const std::string owner = std::to_string(user->uid) + ":" + std::to_string(user->gid);
  ASSERT_EQ(runProgram({"chown", "-R", owner, dir / "source", dir / "destination"}), 0);
  const std::string source = dir / "source", destination = dir / "destination";
  auto runAsTheUser = [&] {
    tdm::test::runAsUser(*user, [&] {
      PreflightRun run(KWRFilterParams::initial(false, user->uid, false, false));
      auto root = KWRObjectRef<KWRFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(destination));
      root->optimizeCopySettings(true);
      EXPECT_EQ(run.compare(Strategy::Clone, source, destination), 0);
      run.execute();
      EXPECT_EQ(errorsOf(run), "copy 13004\n");
    });
  };
  const std::set<std::string> onlyTheDevice{"d/device  [cD+++++++++]"};
  runAsTheUser();
  EXPECT_EQ(differences(source, destination, true), onlyTheDevice);
  setAcl(dir / "source/d/b", "u:nobody:rw");
  ASSERT_EQ(chmod((dir / "source/d/e/c").c_str(), 0640), 0);
  runAsTheUser();
  EXPECT_EQ(differences(source, destination, true), onlyTheDevice);
}

}  // namespace
}  // namespace preflight_test
