/*
 * Checks that FolderHandle operations act on single names relative to an open folder. Links inside
 * a tree are never followed to their targets, names that are not one component are refused, and an
 * expected identity rejects an item swapped in under a name. Trees deeper than PATH_MAX are built,
 * read, renamed and removed. Further tests cover unnamed files that get names later, path-only
 * descriptors for items such as pipes, and which temporary sibling names are recognised. LinkTree
 * builds a tree whose links point outside it and snapshots the outside file first, so a test can
 * end by checking that nothing outside changed.
 */
#include "platform/FolderHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/ScratchFolder.h"
#include "platform/CatalogInfo.h"
#include "platform/ExtendedAttributes.h"
#include "platform/ResultCodes.h"
#include "platform/TemporarySibling.h"

namespace tdm {
namespace {

// A failed lstat leaves the zeroed struct, so a missing path reads as inode 0 with link count 0,
// which is what the link-count checks below rely on.
struct stat lstatOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// A request mask of 0 is enough to get the identity; a failed read is reported but the test
// continues with whatever identity the empty record holds.
ItemIdentity identityAt(const FolderHandle& folder, const std::string& name) {
  CatalogInfo info;
  EXPECT_EQ(readCatalogInfoAt(folder, name.c_str(), 0, &info, geteuid()), kResultNoErr) << name;
  return info.identity();
}

// A tree whose folder "in" holds a link "out" to a folder outside it (with a file "secret"),
// a link "file" to that file, and a real folder "real".
class LinkTree : public ::testing::Test {
 protected:
  // The links hold absolute paths into outside, and the snapshot is taken only after the whole
  // tree exists.
  void SetUp() override {
    dir.folder("outside");
    dir.file("outside/secret", "not to be touched");
    dir.folder("in");
    dir.folder("in/real");
    dir.symlink("in/out", dir / "outside");
    dir.symlink("in/file", dir / "outside/secret");
    ASSERT_EQ(FolderHandle::openRoot(dir / "in", &in), kResultNoErr);
    before = lstatOf(dir / "outside/secret");
  }
  // 17 is the length of "not to be touched", listxattr returning 0 means no attribute was added,
  // and a link count of 2 on outside means no folder was created inside it.
  void expectOutsideUntouched() {
    struct stat now = lstatOf(dir / "outside/secret");
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(now.st_size, 17);
    EXPECT_EQ(listxattr((dir / "outside/secret").c_str(), nullptr, 0), 0);
    EXPECT_EQ(lstatOf(dir / "outside").st_nlink, 2u);
  }

  test::ScratchFolder dir;
  FolderHandle::Ref in;
  struct stat before;
};

// Each open by name refuses the link instead of reaching outside, while readLink and
// readCatalogInfoAt report on the link itself.
TEST_F(LinkTree, NoCallFollowsALinkInsideTheTree) {
  FolderHandle::Ref folder;
  FileDescriptor fd;
  std::string target;
  CatalogInfo info;
  EXPECT_EQ(in->openFolder("out", nullptr, &folder), kResultNotAFolder);
  EXPECT_EQ(in->openFolderBelow("out", &folder), kResultNotAFolder);
  EXPECT_EQ(in->openFolderBelow("real/../out", &folder), kResultNotAFolder);
  EXPECT_EQ(in->openFile("file", false, nullptr, &fd), kResultParamErr);
  EXPECT_EQ(in->openFile("file", true, nullptr, &fd), kResultParamErr);
  ASSERT_EQ(in->readLink("out", nullptr, &target), kResultNoErr);
  EXPECT_EQ(target, dir / "outside");
  ASSERT_EQ(readCatalogInfoAt(*in, "file", catinfo::kDefaultRead, &info, geteuid()), 0);
  EXPECT_TRUE(info.isSymbolicLink());

  // Writing a record, attributes or a lock on a link changes the link, never its target.
  CatalogInfo record = info;
  record.mode = 0100600;
  record.contentModDate = {1000000000, 0};
  record.userID = 65534;
  record.nodeFlags |= nodeflags::kLocked;
  uint32_t everything = catinfo::kDefaultRead | catinfo::kSetOwnership;
  // The record asks to give the item to user 65534, which only root may do, so the expected result
  // depends on the effective uid.
  EXPECT_EQ(writeCatalogInfoAt(*in, "file", everything, record), geteuid() == 0 ? 0 : -5000);
  // Linux refuses user attributes on a symbolic link, and that refusal is the proof the call did
  // not pass through to the target.
  EXPECT_LT(xattr::setAt(*in, "file", "user.x", "v", 1), 0);
  // openItem succeeds on a link; the descriptor it returns refers to the link, so the flag and
  // attribute writes through it fail rather than reach the secret file.
  ASSERT_EQ(in->openItem("file", nullptr, &fd), kResultNoErr);
  EXPECT_NE(setImmutableFlagFd(fd.get(), true), kResultNoErr);
  EXPECT_LT(xattr::setFd(fd.get(), "user.x", "v", 1), 0);

  // Creating under a link's name fails; removing it removes the link alone.
  EXPECT_EQ(in->makeFolder("out"), kResultDuplicateName);
  EXPECT_EQ(in->createFile("file", 0600, &fd), kResultDuplicateName);
  // removeTree takes away only the link named out; the folder it points to keeps its file, which
  // expectOutsideUntouched then checks.
  EXPECT_EQ(in->removeTree("out"), kResultNoErr);
  EXPECT_EQ(in->remove("file", false), kResultNoErr);
  expectOutsideUntouched();
}

TEST_F(LinkTree, NamesThatAreNotOneComponentAreRefused) {
  FolderHandle::Ref folder;
  FileDescriptor fd;
  CatalogInfo info;
  // Empty, dot, dot-dot, a climb out, a path through a link, an absolute path, and a name with an
  // embedded NUL; each must be refused before any system call resolves it.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../outside"),
        std::string("out/secret"), std::string("/etc"), std::string("real\0x", 6)}) {
    EXPECT_EQ(in->openFolder(name, nullptr, &folder), kResultParamErr) << name;
    EXPECT_EQ(in->openFile(name, false, nullptr, &fd), kResultParamErr) << name;
    EXPECT_EQ(in->createFile(name, 0600, &fd), kResultParamErr) << name;
    EXPECT_EQ(in->remove(name, true), kResultParamErr) << name;
    EXPECT_EQ(in->removeTree(name), kResultParamErr) << name;
    EXPECT_EQ(in->rename("real", *in, name, true), kResultParamErr) << name;
    EXPECT_EQ(readCatalogInfoAt(*in, name.c_str(), 0, &info, 0),
              name.size() == 6 ? kResultNoErr : kResultParamErr)
        << name;  // the C string stops at the NUL: "real" itself
  }
  // openFolderBelow accepts several components, but climbing out with dot-dot still fails, with
  // the same code as reaching a link.
  EXPECT_EQ(in->openFolderBelow("../outside", &folder), kResultNotAFolder);
  expectOutsideUntouched();
}

// An item put under a name after it was looked at is told apart from the one looked at.
TEST(FolderHandleTest, OpensOnlyTheItemThatWasLookedAt) {
  test::ScratchFolder dir;
  dir.folder("d");
  dir.file("d/f", "first");
  dir.folder("d/sub");
  dir.folder("other");
  dir.file("g", "second");
  FolderHandle::Ref d, folder;
  FileDescriptor fd;
  ASSERT_EQ(FolderHandle::openRoot(dir / "d", &d), kResultNoErr);
  // Identities are taken before any swap, and the opens that are given them succeed while the
  // items are unchanged.
  ItemIdentity file = identityAt(*d, "f"), sub = identityAt(*d, "sub");
  ASSERT_EQ(d->openFile("f", false, &file, &fd), kResultNoErr);
  ASSERT_EQ(d->openFolder("sub", &sub, &folder), kResultNoErr);
  ItemIdentity own;
  ASSERT_EQ(folder->readIdentity(&own), kResultNoErr);
  EXPECT_EQ(own, sub);

  // Replaced by another file, by a link, by another folder.
  ASSERT_EQ(rename((dir / "g").c_str(), (dir / "d/f").c_str()), 0);
  EXPECT_EQ(d->openFile("f", false, &file, &fd), kResultItemReplaced);
  EXPECT_EQ(d->openItem("f", &file, &fd), kResultItemReplaced);
  ASSERT_EQ(unlink((dir / "d/f").c_str()), 0);
  // A relative link named f that points to the folder sub still counts as a replacement of the
  // file.
  dir.symlink("d/f", "sub");
  EXPECT_EQ(d->openFile("f", false, &file, &fd), kResultItemReplaced);
  // The looked-at folder is moved aside to old, and another folder takes the name sub.
  ASSERT_EQ(rename((dir / "d/sub").c_str(), (dir / "d/old").c_str()), 0);
  ASSERT_EQ(rename((dir / "other").c_str(), (dir / "d/sub").c_str()), 0);
  FolderHandle::Ref again;
  EXPECT_EQ(d->openFolder("sub", &sub, &again), kResultItemReplaced);
  // The handle opened before still reaches the folder that was looked at, wherever it is now.
  ASSERT_EQ(folder->createFile("made", 0600, &fd), kResultNoErr);
  // The new file appears in d/old, where the open handle's folder now lives, and not in the folder
  // now named sub.
  EXPECT_EQ(lstatOf(dir / "d/old/made").st_nlink, 1u);
  EXPECT_NE(access((dir / "d/sub/made").c_str(), F_OK), 0);
}

TEST(FolderHandleTest, TreesDeeperThanPathMaxAreMadeReadRenamedAndRemoved) {
  test::ScratchFolder dir;
  FolderHandle::Ref level;
  ASSERT_EQ(FolderHandle::openRoot(dir.path(), &level), kResultNoErr);
  std::string name(200, 'd');
  size_t depth = dir.path().size();
  // Each level adds a 200-character name plus a slash until the path would exceed PATH_MAX by 500.
  // With PATH_MAX 4096 and a 40-character scratch path, that is 23 levels: 40 + 22 * 201 = 4462 is
  // still below 4596, and 40 + 23 * 201 = 4663 is not.
  for (; depth < PATH_MAX + 500; depth += name.size() + 1) {
    FolderHandle::Ref next;
    ASSERT_EQ(level->makeFolder(name), kResultNoErr) << depth;
    ASSERT_EQ(level->openFolder(name, nullptr, &next), kResultNoErr) << depth;
    // Only the deepest handle is kept, so every later call works relative to it and never needs
    // the full path.
    level = std::move(next);
  }
  FileDescriptor file;
  ASSERT_EQ(level->createFile("file", 0644, &file), kResultNoErr);
  CatalogInfo info;
  ASSERT_EQ(readCatalogInfoAt(*level, "file", catinfo::kDefaultRead, &info, geteuid()), 0);
  EXPECT_TRUE(info.isRegularFile());
  ASSERT_EQ(xattr::setAt(*level, "file", "user.test", "v", 1), 0);
  std::string value;
  ASSERT_EQ(xattr::readValueAt(*level, "file", "user.test", &value), 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(level->rename("file", *level, "renamed", true), kResultNoErr);
  // After the rename the old name is gone, so reading it reports FileNotFound rather than the
  // renamed file.
  EXPECT_EQ(readCatalogInfoAt(*level, "file", 0, &info, geteuid()), kResultFileNotFound);
  FolderHandle::Ref top;
  ASSERT_EQ(FolderHandle::openRoot(dir.path(), &top), kResultNoErr);
  // A fresh handle on the scratch root must remove the whole chain, which lies far beyond
  // PATH_MAX.
  EXPECT_EQ(top->removeTree(name), kResultNoErr);
  EXPECT_EQ(readCatalogInfoAt(*top, name.c_str(), 0, &info, geteuid()), kResultFileNotFound);
}

TEST(FolderHandleTest, UnnamedFilesLinksAndRenames) {
  test::ScratchFolder dir;
  dir.file("taken", "old");
  FolderHandle::Ref folder;
  ASSERT_EQ(FolderHandle::openRoot(dir.path(), &folder), kResultNoErr);
  FileDescriptor file;
  // The file has no name until linkOpenItem gives it one.
  ASSERT_EQ(folder->createUnnamedFile(0600, &file), kResultNoErr);
  ASSERT_EQ(write(file.get(), "new", 3), 3);
  // linkOpenItem will not reuse a taken name.
  EXPECT_EQ(folder->linkOpenItem(file.get(), "taken"), kResultDuplicateName);
  ASSERT_EQ(folder->linkOpenItem(file.get(), "fresh"), kResultNoErr);
  // With true, rename refuses to replace an existing name; with false it replaces taken, keeping
  // the new content of 3 bytes and mode 0600.
  EXPECT_EQ(folder->rename("fresh", *folder, "taken", true), kResultDuplicateName);
  ASSERT_EQ(folder->rename("fresh", *folder, "taken", false), kResultNoErr);
  struct stat st = lstatOf(dir / "taken");
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A second name for an item opened by name.
  FileDescriptor item;
  ASSERT_EQ(folder->openItem("taken", nullptr, &item), kResultNoErr);
  ASSERT_EQ(folder->linkOpenItem(item.get(), "again"), kResultNoErr);
  // The new name is a hard link to the same inode.
  EXPECT_EQ(lstatOf(dir / "again").st_ino, st.st_ino);

  // The switch is restored right after, so later tests see unnamed files as available again.
  TEST_setUnnamedFilesUnavailable(true);
  EXPECT_EQ(folder->createUnnamedFile(0600, &file), kResultUnimplemented);
  TEST_setUnnamedFilesUnavailable(false);
}

// Items that cannot be opened for reading (here a pipe) are opened as paths; their record and
// attributes are read and written all the same.
TEST(FolderHandleTest, PathOnlyDescriptorsCarryRecordsAndAttributes) {
  test::ScratchFolder dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  FolderHandle::Ref folder;
  ASSERT_EQ(FolderHandle::openRoot(dir.path(), &folder), kResultNoErr);
  FileDescriptor item;
  ASSERT_EQ(folder->openItem("pipe", nullptr, &item), kResultNoErr);
  // openItem returns an O_PATH descriptor for the pipe.
  EXPECT_EQ(fcntl(item.get(), F_GETFL) & O_PATH, O_PATH);
  CatalogInfo current;
  ASSERT_EQ(readCatalogInfoFd(item.get(), catinfo::kDefaultRead, &current, geteuid()), 0);
  CatalogInfo wanted = current;
  // The file-type bits under 0170000 are kept, and only the permission bits become 0600.
  wanted.mode = static_cast<uint16_t>((current.mode & 0170000) | 0600);
  wanted.contentModDate = {1100000000, 5};
  // Only the permission and content-date fields in the mask are written, with current as the
  // record they change.
  ASSERT_EQ(writeCatalogInfoFd(item.get(), catinfo::kPermissions | catinfo::kContentMod, wanted,
                               current, std::string()),
            kResultNoErr);
  struct stat st = lstatOf(dir / "pipe");
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  std::string names;
  // Listing attributes through the path-only descriptor succeeds.
  EXPECT_EQ(xattr::readAllFd(item.get(), &names), 0);
}

TEST(TemporarySiblingTest, NamesAreRecognised) {
  std::string a = makeTemporarySiblingName(), b = makeTemporarySiblingName();
  EXPECT_NE(a, b);
  // partsSiblingName gives the same name for the same input and different names for different
  // inputs.
  EXPECT_EQ(partsSiblingName("file.dmg"), partsSiblingName("file.dmg"));
  EXPECT_NE(partsSiblingName("file.dmg"), partsSiblingName("file2.dmg"));
  for (const std::string& name : {a, partsSiblingName("x")})
    EXPECT_TRUE(isTemporarySiblingName(name)) << name;
  // The shapes of atomic rewrites: a bare one and a hidden document's.
  for (const char* name : {".tdm-tmp-a1b2c3d4e5f6", ".notes.kwzscript.tdm-tmp-a1b2c3d4e5f6"})
    EXPECT_TRUE(isTemporarySiblingName(name)) << name;
  // Names a person may give: only the exact shapes count.
  for (const char* name :
       {".tdm-tmp-", ".tdm-tmp", "tdm-tmp-x", "file", "", ".tdm-tmp-notes", ".tdm-tmp-x1y2",
        "my.tdm-tmp-a1b2c3d4e5f6", ".tdm-tmp-a1b2c3d4e5f6.txt", ".tdm-tmp-part-notes",
        ".tdm-tmp-A1B2C3D4E5F6", ".tdm-tmp-part-0123456789ABCDEF", ".report.tdm-tmp-x1y2"})
    EXPECT_FALSE(isTemporarySiblingName(name)) << name;
}

}  // namespace
}  // namespace tdm
