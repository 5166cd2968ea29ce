// Atomic writes: the new contents replace the old in one step and survive a power loss.
#include "support/FileUtil.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"

namespace {

// What was synced, in order, while a test records: the path of each descriptor given to fsync,
// and whether it was a folder. A power loss keeps only what was synced; this is how a test sees
// what the code made safe from one.
struct SyncRecord {
  std::mutex mutex;
  bool recording = false;
  std::vector<std::pair<std::string, bool>> synced;
};

SyncRecord& syncRecord() {
  static SyncRecord* record = new SyncRecord;
  return *record;
}

}  // namespace

// Every fsync of this program passes here on its way to the system's.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  SyncRecord& record = syncRecord();
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    if (record.recording) {
      char path[PATH_MAX] = {};
      ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
      struct stat st;
      bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
      record.synced.emplace_back(n > 0 ? std::string(path, static_cast<size_t>(n)) : "?", folder);
    }
  }
  return real(fd);
}

namespace {

TEST(FileUtilTest, AnAtomicWriteSyncsTheFileThenTheFolderThatNamesIt) {
  tdm::test::ScratchFolder dir;
  std::string folder = dir.folder("prefs");
  std::string path = folder + "/preferences.plist";
  ASSERT_TRUE(tdm::writeFileAtomically(path, "old"));
  SyncRecord& record = syncRecord();
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    record.synced.clear();
    record.recording = true;
  }
  std::string error;
  bool written = tdm::writeFileAtomically(path, "new contents", 0600, &error);
  std::vector<std::pair<std::string, bool>> synced;
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    record.recording = false;
    synced = record.synced;
  }
  ASSERT_TRUE(written) << error;
  std::string contents;
  ASSERT_TRUE(tdm::readFile(path, &contents));
  EXPECT_EQ(contents, "new contents");
  // The file's data first (under its temporary name), then the folder, once the new name is
  // in it: without that, a power loss can bring the old preferences back.
  char real[PATH_MAX];
  ASSERT_NE(realpath(folder.c_str(), real), nullptr);
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_FALSE(synced[0].second);
  EXPECT_EQ(synced[1], std::make_pair(std::string(real), true));
}

}  // namespace
