// A tree with every kind of item and attribute the copy must keep, copied through the objects
// and compared with what stat, getfattr, getfacl and rsync report of the original.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include <set>
#include <sstream>

#include "CopyTestSupport.h"
#include "common/ProgramOutput.h"
#include "common/ScratchFolder.h"
#include "platform/CatalogInfo.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/ResultCodes.h"

namespace copytest {
namespace {

using tdm::test::programOutput;
using tdm::test::runProgram;
using tdm::test::ScratchFolder;

void setTimes(const std::string& path, int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void buildFixture(ScratchFolder& dir) {
  dir.folder("src");
  dir.file("src/empty");
  {
    int fd = open((dir / "src/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 100 << 20), 0);
    ASSERT_EQ(pwrite(fd, "data in the middle", 18, 50 << 20), 18);
    close(fd);
  }
  // An empty file whose only content is a 10-byte resource-fork attribute, so the copy must carry
  // data that lives outside the file's body.
  dir.file("src/rsrc-only");
  ASSERT_EQ(
      setxattr((dir / "src/rsrc-only").c_str(), "user.com.apple.ResourceFork", "0123456789", 10, 0),
      0);
  dir.file("src/xattrs", "with attributes");
  uint8_t finder[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0x01, 0x00};
  ASSERT_EQ(setxattr((dir / "src/xattrs").c_str(), "user.com.apple.FinderInfo", finder, 32, 0), 0);
  ASSERT_EQ(setxattr((dir / "src/xattrs").c_str(), "user.comment", "hello", 5, 0), 0);
  ASSERT_EQ(setxattr((dir / "src/xattrs").c_str(), "trusted.note", "secret", 6, 0), 0);
  dir.file("src/owned", "owned by someone else");
  // Owner 1234 and group 5678 need not exist as accounts. chmod comes after chown because chown
  // can clear the set-user-ID bit that 04750 sets.
  ASSERT_EQ(chown((dir / "src/owned").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod((dir / "src/owned").c_str(), 04750), 0);

  // 02770 also sets the set-group-ID bit on the folder.
  dir.folder("src/acl-dir", 02770);
  // before-default is made before the folder gets its default list, so it has no list of its own.
  // inherited is made afterwards and takes the default entry.
  dir.file("src/acl-dir/before-default", "no list of its own");
  ASSERT_EQ(runProgram({"setfacl", "-m", "u:nobody:rwx", dir / "src/acl-dir"}), 0);
  ASSERT_EQ(runProgram({"setfacl", "-d", "-m", "u:nobody:r-x", dir / "src/acl-dir"}), 0);
  dir.file("src/acl-dir/inherited", "inherits the default list");

  dir.file("src/locked", "immutable");
  // The immutable flag blocks later writes and attribute changes to this file, so it is set only
  // after the file is complete.
  ASSERT_EQ(runProgram({"chattr", "+i", dir / "src/locked"}), 0);
  ASSERT_EQ(mkfifo((dir / "src/fifo").c_str(), 0644), 0);
  {
    // Binding creates the socket file in the tree. Closing the descriptor leaves that file in
    // place.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = dir / "src/socket";
    // The path must fit in sun_path together with its terminating NUL, which the memcpy copies as
    // well.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(s);
  }

  dir.folder("src/links");
  dir.file("src/links/hl1", "one file, three names");
  ASSERT_EQ(link((dir / "src/links/hl1").c_str(), (dir / "src/links/hl2").c_str()), 0);
  // hl1, hl2 and hl3 share one inode across two folders, so its link count is three.
  ASSERT_EQ(link((dir / "src/links/hl1").c_str(), (dir / "src/hl3").c_str()), 0);
  dir.symlink("src/links/absolute", "/etc/hostname");
  dir.symlink("src/links/relative", "../xattrs");
  dir.symlink("src/links/dangling", "nowhere/at/all");

  dir.file("src/with:colon", "colon");
  dir.file("src/e\xcc\x81te", "decomposed name");
  // 255 bytes is the longest single name Linux file systems usually allow.
  dir.file("src/" + std::string(255, 'n'), "longest name");

  // Deeper than PATH_MAX: reached only one folder at a time.
  tdm::FolderHandle::Ref level;
  ASSERT_EQ(tdm::FolderHandle::openRoot(dir / "src", &level), tdm::kResultNoErr);
  std::string name = "deep";
  // depth tracks the path length reached so far. It starts at the scratch path plus "/src" and
  // grows by each name and its slash. The first level is "deep" and each later one is 240 copies
  // of a letter picked by depth % 26. The loop stops once the length passes PATH_MAX by 200.
  for (size_t depth = dir.path().size() + 4; depth < PATH_MAX + 200; depth += name.size() + 1) {
    tdm::FolderHandle::Ref next;
    ASSERT_EQ(level->makeFolder(name), tdm::kResultNoErr) << depth;
    ASSERT_EQ(level->openFolder(name, nullptr, &next), tdm::kResultNoErr) << depth;
    level = std::move(next);
    name = std::string(240, static_cast<char>('a' + depth % 26));
  }
  {
    tdm::FileDescriptor bottom;
    ASSERT_EQ(level->createFile("bottom", 0640, &bottom), tdm::kResultNoErr);
    ASSERT_EQ(write(bottom.get(), "deep down", 9), 9);
    ASSERT_EQ(fsetxattr(bottom.get(), "user.depth", "far", 3, 0), 0);
    // UTIME_OMIT leaves the access time as it is. Only the modification time is set, with 42
    // nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 42}};
    ASSERT_EQ(futimens(bottom.get(), times), 0);
  }

  // Times are set last because creating hl2 and the three links inside src/links changed that
  // folder's modification time.
  setTimes(dir / "src/xattrs", 1500000000, 123456789);
  setTimes(dir / "src/links/relative", 1400000000, 5);
  setTimes(dir / "src/links", 1300000000, 987654321);
}

TEST(KWRLocalFSObjectInfoTreeCopyTest, EveryKindOfItemKeepsItsDataAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "the fixture needs root";
  ScratchFolder dir;
  buildFixture(dir);
  // An ASSERT inside buildFixture returns only from the helper. This line stops the test before it
  // copies a half-built tree.
  if (HasFatalFailure()) return;
  dir.folder("dst");
  std::vector<std::string> failures;
  {
    // The settings are current only inside this block, for the length of the copy.
    WithSettings settings(rootParams());
    auto source = object(dir / "src");
    auto destination = object(dir / "dst");
    copyTree(source.get(), destination.get(), &failures);
  }
  // The hard-link registry holds the linked items until a run ends.
  KWRFSObjectInfoClearHardLinkCorrespondance();
  EXPECT_EQ(failures, std::vector<std::string>{});

  auto before = snapshot(dir / "src");
  auto after = snapshot(dir / "dst");
  std::map<uint64_t, std::set<uint64_t>> inodes;  // source inode -> copy inodes
  for (const auto& [path, expected] : before) {
    ASSERT_TRUE(after.count(path)) << path;
    const Entry& got = after.at(path);
    EXPECT_EQ(got.mode, expected.mode) << path;
    EXPECT_EQ(got.uid, expected.uid) << path;
    EXPECT_EQ(got.gid, expected.gid) << path;
    EXPECT_EQ(got.size, expected.size) << path;
    EXPECT_EQ(got.mtimeSeconds, expected.mtimeSeconds) << path;
    EXPECT_EQ(got.mtimeNanoseconds, expected.mtimeNanoseconds) << path;
    EXPECT_EQ(got.linkTarget, expected.linkTarget) << path;
    EXPECT_EQ(got.contentDigest, expected.contentDigest) << path;
    EXPECT_EQ(got.links, expected.links) << path;
    // Only regular files are grouped by source inode. Every name of the hard-linked file adds its
    // copy's inode to the same set, so a copy that split the names would leave that set with more
    // than one member.
    if (S_ISREG(expected.mode)) inodes[expected.inode].insert(got.inode);
  }
  // The sparse copy may use at most eight blocks more than the original. Writing out its 100 MiB
  // of holes would fail this check.
  EXPECT_LE(after.at("sparse").blocks, before.at("sparse").blocks + 8);
  for (const auto& [source, copies] : inodes)
    EXPECT_EQ(copies.size(), 1u) << "names of one file must stay one file";
  // Every source path was found above, so equal counts also mean the copy holds no extra items.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(readBytes(dir / "dst/locked"), "immutable");
  EXPECT_NE(programOutput({"lsattr", "-d", dir / "dst/locked"}).find("i"), std::string::npos);

  // The tools' own view of the two trees.
  auto attributes = [&](const std::string& root) {
    // -h reads links themselves, -m - includes every attribute namespace and -e hex prints values
    // byte for byte. Listing "." inside each root makes both outputs name items by the same
    // relative paths.
    return programOutput({"getfattr", "-R", "-d", "-h", "-m", "-", "-e", "hex", "."}, root);
  };
  std::string sourceAttributes = attributes(dir / "src");
  // This confirms that the trusted.note attribute was read at all, so the equality below is not
  // between two listings that both lack it.
  EXPECT_NE(sourceAttributes.find("trusted.note"), std::string::npos);
  EXPECT_EQ(attributes(dir / "dst"), sourceAttributes);
  auto acls = [&](const std::string& root) {
    // -P walks without following links, and -n prints numeric ids, so owners without an account
    // name still compare alike.
    return programOutput({"getfacl", "-R", "-P", "-n", "."}, root);
  };
  std::string sourceAcls = acls(dir / "src");
  EXPECT_NE(sourceAcls.find("default:user:"), std::string::npos);
  EXPECT_EQ(acls(dir / "dst"), sourceAcls);
  // cmp exits 0 only for identical contents. hl2 is read through a name other than the one the
  // data was written through.
  for (const char* file : {"sparse", "xattrs", "links/hl2", "e\xcc\x81te"})
    EXPECT_EQ(
        runProgram({"cmp", dir / (std::string("src/") + file), dir / (std::string("dst/") + file)}),
        0)
        << file;

  // rsync cannot reach the deepest file (its path is longer than a path may be): its exit
  // status says so, and only its listing counts.
  std::string changes =
      programOutput({"rsync", "-aHAXn", "-c", "--itemize-changes", dir / "src/", dir / "dst/"});
  // -n makes rsync a dry run, -c compares contents by checksum, and -aHAX covers modes, times,
  // owners, hard links, access lists and attributes. Any line in the listing is an item that
  // differs.
  EXPECT_EQ(changes, "");
}

}  // namespace
}  // namespace copytest
