// Flushing the file system of one folder rather than every file system of the machine.
#include "platform/FileOps.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"

namespace {

// The devices this program flushed with syncfs, and 0 for each flush of every file system.
struct FlushRecord {
  std::mutex mutex;
  bool recording = false;
  std::vector<dev_t> flushed;
  void add(dev_t device) {
    std::lock_guard<std::mutex> lock(mutex);
    if (recording) flushed.push_back(device);
  }
};

FlushRecord& flushRecord() {
  static FlushRecord* record = new FlushRecord;
  return *record;
}

}  // namespace

// Every syncfs and sync of this program passes here on its way to the system's.
extern "C" int syncfs(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "syncfs"));
  struct stat st;
  flushRecord().add(fstat(fd, &st) == 0 ? st.st_dev : static_cast<dev_t>(-1));
  return real(fd);
}

extern "C" void sync() {
  static auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "sync"));
  flushRecord().add(0);
  real();
}

namespace {

TEST(FileOpsTest, FlushingARootFlushesTheFileSystemThatHoldsIt) {
  tdm::test::ScratchFolder dir;
  std::string folder = dir.folder("root");
  std::string file = dir.file("root/file", "x");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  const dev_t device = st.st_dev;
  struct Case {
    std::string path;
    dev_t flushed;  // 0: every file system
  } cases[] = {
      {folder, device},
      {file, device},
      {folder + "/gone", device},    // the folder that would hold it
      {folder + "/gone/deeper", 0},  // nothing to open: flushing everything is the safe side
  };
  FlushRecord& record = flushRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    {
      std::lock_guard<std::mutex> lock(record.mutex);
      record.flushed.clear();
      record.recording = true;
    }
    EXPECT_EQ(tdm::syncFileSystemContaining(c.path), 0);
    std::lock_guard<std::mutex> lock(record.mutex);
    record.recording = false;
    EXPECT_EQ(record.flushed, std::vector<dev_t>{c.flushed});
  }
}

}  // namespace
