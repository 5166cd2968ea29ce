#include "platform/ThreadFileAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "common/ScratchFolder.h"
#include "common/TestUsers.h"

namespace tdm {
namespace {

// What a root thread writes while it acts as a user lands only where that user may write, and
// belongs to the user; other threads and the thread afterwards are root again.
TEST(ThreadFileAccessTest, WritesAsTheUserOnThisThreadOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  test::ScratchFolder dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string users = dir.folder("users");
  ASSERT_EQ(chown(users.c_str(), user->uid, user->gid), 0);
  std::string roots = dir.folder("roots");
  auto create = [](const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  // A thread that already runs (threads started later inherit the creator's rights).
  std::promise<void> go;
  std::future<bool> otherThread = std::async(std::launch::async, [&] {
    go.get_future().wait();
    return create(roots + "/other thread");
  });
  {
    ThreadFileAccess asUser(user->uid);
    EXPECT_TRUE(asUser.active());
    EXPECT_TRUE(create(users + "/written"));
    EXPECT_FALSE(create(roots + "/refused"));
    go.set_value();
    EXPECT_TRUE(otherThread.get());
  }
  EXPECT_TRUE(create(roots + "/after"));
  struct stat st;
  ASSERT_EQ(stat((users + "/written").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user->uid);
  EXPECT_FALSE(ThreadFileAccess(0).active()) << "root acting as root changes nothing";
}

}  // namespace
}  // namespace tdm
