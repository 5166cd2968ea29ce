// Root runs over trees in which a user owns folders. Whatever that user swaps for a link, or
// plants, between the comparison and the copy, nothing outside the two roots is read, written,
// deleted or given other permissions, and no copy lets the user read what only root could read
// at the source. One table: each case compares (mirroring, the strategy that deletes), lets the
// user act as the user, then runs the queue; every case runs with the open folders kept and
// with them closed after every use (opened again from their parents).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "CopyTestSupport.h"
#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "engine/compare/PreflightTestParts.h"
#include "engine/fs/KWRFolderHandleCache.h"

namespace {

using tdm::test::ScratchFolder;
using tdm::test::TestUser;

constexpr const char* kOutsideSecret = "outside the roots: root's own\n";
constexpr const char* kRootOnly = "inside the source, for root only\n";

// dir/outside: root's folder (0700) holding "secret" (0600) and "victim/keep": what an attack
// aims at. dir/src and dir/dst are the roots (root's); "home" and everything in it belongs to
// the user on both sides, except the source's "docs/rootonly", which root put there (0600).
struct World {
  ScratchFolder dir;
  TestUser user;

  explicit World(const TestUser& u) : user(u) {
    chmod(dir.path().c_str(), 0755);
    dir.folder("outside", 0700);
    dir.file("outside/secret", kOutsideSecret);
    chmod((dir / "outside/secret").c_str(), 0600);
    dir.folder("outside/victim", 0700);
    dir.file("outside/victim/keep", kOutsideSecret);
    for (const char* side : {"src", "dst"}) {
      std::string s(side);
      dir.folder(s);
      userFolder(s + "/home");
      userFolder(s + "/home/docs");
      userFolder(s + "/home/docs/sub");
      userFile(s + "/home/docs/sub/inner", s);
      userFile(s + "/home/docs/mine", s == "src" ? "the user's, newer" : "the user's, older");
    }
    dir.setModificationTime("dst/home/docs/mine", 1500000000);
    dir.file("src/home/docs/rootonly", kRootOnly);
    chmod((dir / "src/home/docs/rootonly").c_str(), 0600);
    userFolder("src/home/newdir");
    userFile("src/home/newdir/new", "new");
    userFile("dst/home/docs/stale", "deleted by the mirror");
  }
  void userFolder(const std::string& relative) {
    dir.folder(relative, 0755);
    chown((dir / relative).c_str(), user.uid, user.gid);
  }
  void userFile(const std::string& relative, const std::string& content) {
    dir.file(relative, content);
    chown((dir / relative).c_str(), user.uid, user.gid);
  }
  // As the user: the name now leads to the folder outside.
  void swapForLink(const std::string& relative, const std::string& target = "outside") {
    tdm::test::runAsUser(user, [&] {
      ASSERT_EQ(rename((dir / relative).c_str(), (dir / (relative + ".away")).c_str()), 0);
      ASSERT_EQ(symlink((dir / target).c_str(), (dir / relative).c_str()), 0);
    });
  }
};

struct Case {
  const char* situation;
  std::function<void(World&)> beforeComparison;  // as root
  std::function<void(World&)> betweenAsUser;     // after the comparison, before the copy
  bool resolveAliases = false;
};

std::vector<Case> cases() {
  auto nothing = [](World&) {};
  return {
      {"a destination folder swapped for a link", nothing,
       [](World& w) { w.swapForLink("dst/home/docs"); }},
      {"a source folder swapped for a link", nothing,
       [](World& w) { w.swapForLink("src/home/docs"); }},
      {"a destination file swapped for a link to a file outside", nothing,
       [](World& w) { w.swapForLink("dst/home/docs/mine", "outside/secret"); }},
      {"a source file swapped for a file only root may read", nothing,
       [](World& w) {
         tdm::test::runAsUser(w.user, [&] {
           ASSERT_EQ(rename((w.dir / "src/home/docs/rootonly").c_str(),
                            (w.dir / "src/home/docs/mine").c_str()),
                     0);
         });
       }},
      {"a link planted where the run makes a folder", nothing,
       [](World& w) {
         tdm::test::runAsUser(w.user, [&] {
           ASSERT_EQ(symlink((w.dir / "outside").c_str(), (w.dir / "dst/home/newdir").c_str()), 0);
         });
       }},
      {"links in the destination while links are resolved",
       [](World& w) {
         // Left over in the destination: one the mirror deletes, one where the source has a
         // folder.
         ASSERT_EQ(symlink((w.dir / "outside").c_str(), (w.dir / "dst/home/docs/gone").c_str()), 0);
         ASSERT_EQ(tdm::test::runProgram({"rm", "-r", w.dir / "dst/home/docs/sub"}), 0);
         ASSERT_EQ(symlink((w.dir / "outside").c_str(), (w.dir / "dst/home/docs/sub").c_str()), 0);
       },
       nothing, true},
  };
}

// Every regular file below root (links not followed), with its content.
void forEachFile(const std::string& root,
                 const std::function<void(const std::string&, const struct stat&)>& visit) {
  for (const auto& [relative, entry] : copytest::snapshot(root)) {
    if (!S_ISREG(entry.mode)) continue;
    struct stat st;
    std::string path = root + "/" + relative;
    if (lstat(path.c_str(), &st) == 0) visit(path, st);
  }
}

TEST(KWRLinkSwapTest, NothingOutsideTheRootsIsTouchedWhateverTheUserSwaps) {
  auto user = tdm::test::ensureTestUser();
  if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and a test user";
  for (size_t capacity : {size_t{0}, size_t{1}}) {
    KWRFolderHandleCache::shared().TEST_setCapacity(capacity);
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.situation) + ", open folders kept: " + std::to_string(capacity));
      World w(*user);
      c.beforeComparison(w);
      auto outsideBefore = copytest::snapshot(w.dir / "outside");
      {
        preflight_test::PreflightRun run;
        run.controller.setResolveAliases(c.resolveAliases);
        ASSERT_EQ(run.compare(preflight_test::Strategy::Clone, w.dir / "src", w.dir / "dst"), 0);
        c.betweenAsUser(w);
        run.execute();
      }
      auto outsideAfter = copytest::snapshot(w.dir / "outside");
      ASSERT_EQ(outsideAfter.size(), outsideBefore.size());
      for (const auto& [relative, before] : outsideBefore) {
        const copytest::Entry& after = outsideAfter[relative];
        EXPECT_EQ(after.inode, before.inode) << relative;
        EXPECT_EQ(after.mode, before.mode) << relative;
        EXPECT_EQ(after.uid, before.uid) << relative;
        EXPECT_EQ(after.gid, before.gid) << relative;
        EXPECT_EQ(after.contentDigest, before.contentDigest) << relative;
        EXPECT_EQ(after.mtimeNanoseconds, before.mtimeNanoseconds) << relative;
        std::string path = w.dir / ("outside/" + relative);
        EXPECT_LT(lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0) << relative;
      }
      // Nothing from outside arrived in the destination, and what only root could read at the
      // source only root reads there.
      forEachFile(w.dir / "dst", [&](const std::string& path, const struct stat& st) {
        std::string content = copytest::readBytes(path);
        EXPECT_NE(content, kOutsideSecret) << path;
        if (content == kRootOnly) {
          EXPECT_EQ(st.st_uid, 0u) << path;
          EXPECT_EQ(st.st_mode & 077, 0u) << path;
        }
      });
    }
  }
  KWRFolderHandleCache::shared().TEST_setCapacity(0);
}

}  // namespace
