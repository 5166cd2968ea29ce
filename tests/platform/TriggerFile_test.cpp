/*
 * Tests TriggerFile::touch, which creates or updates a named regular file with mode 0644 in a
 * folder, making missing folders along the way as with run/agent here. Touching again moves the
 * file's modification date. The refused cases are a name that is a symlink, a folder reached
 * through a symlink, a world-writable folder, names that climb out with "..", and, when running as
 * root, a folder owned by another user.
 */
#include "platform/TriggerFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "support/FileUtil.h"

namespace tdm {
namespace {

TEST(TriggerFileTest, TouchesTheFileOnlyInAFolderOfItsOwn) {
  test::ScratchFolder dir;
  std::string folder = dir.path() + "/run/agent";
  std::string error;
  ASSERT_TRUE(TriggerFile::touch(folder, "1000", &error)) << error;
  struct stat st;
  ASSERT_EQ(lstat((folder + "/1000").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Touched again, the date moves.
  timespec old[2] = {{1, 0}, {1, 0}};
  // The date is set far back so that the touch below visibly moves it.
  ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/1000").c_str(), old, 0), 0);
  ASSERT_TRUE(TriggerFile::touch(folder, "1000", &error)) << error;
  ASSERT_EQ(lstat((folder + "/1000").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1);

  // Never through a link, never in a folder someone else may change, never outside it.
  std::string victim = dir.file("victim", "x");
  ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), old, 0), 0);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/1001").c_str()), 0);
  std::string linked = dir.path() + "/linked";
  ASSERT_EQ(symlink(folder.c_str(), linked.c_str()), 0);
  std::string open = dir.folder("open");
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  struct Case {
    std::string folder, name;
  } refused[] = {
      {folder, "1001"}, {linked, "1000"}, {open, "1000"}, {folder, "../x"}, {folder, ".."}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.folder + " " + c.name);
    EXPECT_FALSE(TriggerFile::touch(c.folder, c.name, &error));
  }
  ASSERT_EQ(lstat(victim.c_str(), &st), 0);
  // The victim keeps the old date, so following the 1001 link touched nothing.
  EXPECT_EQ(st.st_mtim.tv_sec, 1) << "the file behind the link was not touched";
  if (geteuid() == 0) {
    auto user = test::ensureTestUser();
    if (user) {
      std::string theirs = dir.folder("theirs");
      ASSERT_EQ(chown(theirs.c_str(), user->uid, user->gid), 0);
      // The folder is refused only because another user owns it.
      EXPECT_FALSE(TriggerFile::touch(theirs, "1000", &error));
    }
  }
}

}  // namespace
}  // namespace tdm
