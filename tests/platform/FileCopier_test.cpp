/*
 * Exercises FileCopier on descriptor pairs. Every byte must reach both the destination and the
 * progress hook, sparse sources must stay sparse, and a copy across volumes must switch to plain
 * read and write. The copy must also stop with its own status when the proceed hook says no or the
 * destination fills up. Each test builds its files in a scratch folder and goes through copyFile,
 * which opens both ends, wires the two hooks into a CopyResult and copies the whole size of the
 * source.
 */
#include "platform/FileCopier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/ScratchFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/FileOps.h"
#include "platform/ResultCodes.h"

namespace tdm {
namespace {

// Deterministic bytes from a linear congruential sequence seeded by seed, keeping the top byte of
// each state, so different sizes get different contents and a misplaced chunk shows up in the
// comparison.
std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

int openForReading(const std::string& path, FileDescriptor* fd) {
  *fd->out() = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd->get() >= 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int createFile(const std::string& path, mode_t mode, FileDescriptor* fd) {
  *fd->out() = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  return fd->get() >= 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

// Reads the whole file in 64 KiB pieces; a file that cannot be opened yields a marker string, so
// the comparison fails instead of matching an empty copy.
std::string contents(const std::string& path) {
  FileDescriptor fd;
  if (openForReading(path, &fd) != kResultNoErr) return "<unreadable>";
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof(buffer))) > 0)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Copies from to to with the copier; the result code and the chunks reported.
struct CopyResult {
  int32_t status = 0;
  // Sum of the byte counts passed to the progress hook; chunks counts how many times it was
  // called.
  uint64_t reported = 0;
  int chunks = 0;
  // Whether the copier reports falling back to plain read and write.
  bool readWrite = false;
};
CopyResult copyFile(const std::string& from, const std::string& to, size_t chunk,
                    FileCopier::ProceedFn proceed = nullptr) {
  CopyResult result;
  FileDescriptor in, out;
  EXPECT_EQ(openForReading(from, &in), kResultNoErr);
  // O_EXCL makes the create fail, and the expectation report it, if the destination already
  // exists.
  EXPECT_EQ(createFile(to, 0600, &out), kResultNoErr);
  FileCopier copier(nullptr, chunk);
  copier.setUncached(true);
  copier.setHooks(std::move(proceed), [&](uint64_t bytes) {
    result.reported += bytes;
    result.chunks++;
  });
  uint64_t size = 0;
  // The source size is the length handed to copy; if the size query fails the size stays 0.
  openFileSize(in.get(), &size);
  result.status = copier.copy(in.get(), out.get(), size);
  result.readWrite = copier.usedReadWrite();
  return result;
}

TEST(FileCopierTest, CopiesInChunksAndReportsEveryByte) {
  test::ScratchFolder dir;
  // Empty, one byte, one exact page, and three full 64 KiB chunks plus 17 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{3 * 65536 + 17}}) {
    std::string name = "f" + std::to_string(size);
    std::string bytes = pattern(size, static_cast<unsigned>(size));
    dir.file(name, bytes);
    CopyResult r = copyFile(dir / name, dir / (name + ".copy"), 65536);
    EXPECT_EQ(r.status, kResultNoErr) << size;
    EXPECT_EQ(r.reported, size);
    // The expected chunk count is the size rounded up to whole chunks: 0 gives 0, 1 and 4096 give
    // 1, 3 * 65536 + 17 = 196625 gives 4.
    EXPECT_EQ(r.chunks, static_cast<int>((size + 65535) / 65536));
    EXPECT_EQ(contents(dir / (name + ".copy")), bytes) << size;
  }
}

TEST(FileCopierTest, KeepsTheHolesOfASparseFile) {
  test::ScratchFolder dir;
  std::string source = dir / "sparse";
  {
    FileDescriptor fd;
    ASSERT_EQ(createFile(source, 0644, &fd), kResultNoErr);
    // A 100 MiB file made of holes, with data only at 50 MiB and in its last three bytes.
    ASSERT_EQ(setOpenFileSize(fd.get(), 100 << 20), kResultNoErr);
    ASSERT_EQ(pwrite(fd.get(), "middle", 6, 50 << 20), 6);
    ASSERT_EQ(pwrite(fd.get(), "end", 3, (100 << 20) - 3), 3);
  }
  CopyResult r = copyFile(source, dir / "copy", 1 << 20);
  ASSERT_EQ(r.status, kResultNoErr);
  // Holes count as copied bytes in the progress total.
  EXPECT_EQ(r.reported, uint64_t{100} << 20);
  struct stat st;
  ASSERT_EQ(stat((dir / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100 << 20);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // still (almost) all hole
  EXPECT_EQ(contents(dir / "copy"), contents(source));
}

TEST(FileCopierTest, FallsBackToReadAndWriteBetweenVolumes) {
  test::ScratchFolder dir;
  dir.folder("tmpfs");
  // Mounting a tmpfs needs root; with the source on it and the destination in the scratch folder,
  // the two ends sit on different file systems.
  if (!dir.mount("tmpfs", "tmpfs", "tmpfs", "size=16m")) GTEST_SKIP() << "needs root";
  std::string bytes = pattern(3 << 20, 7);
  dir.file("tmpfs/source", bytes);
  CopyResult r = copyFile(dir / "tmpfs/source", dir / "copy", 1 << 20);
  ASSERT_EQ(r.status, kResultNoErr);
  EXPECT_TRUE(r.readWrite);
  EXPECT_EQ(contents(dir / "copy"), bytes);
}

TEST(FileCopierTest, EndsWhenToldAndWhenTheVolumeIsFull) {
  test::ScratchFolder dir;
  dir.file("source", pattern(8 << 20, 3));
  int asked = 0;
  // The hook answers yes on its first two calls and no on the third, so two 1 MiB chunks are
  // reported before the copy is interrupted.
  CopyResult r = copyFile(dir / "source", dir / "stopped", 1 << 20, [&] { return ++asked < 3; });
  EXPECT_EQ(r.status, kResultInterrupted);
  EXPECT_EQ(r.reported, uint64_t{2} << 20);

  dir.folder("small");
  if (!dir.mount("small", "tmpfs", "tmpfs", "size=2m")) GTEST_SKIP() << "needs root";
  // An 8 MiB source cannot fit in a 2 MiB tmpfs.
  r = copyFile(dir / "source", dir / "small/copy", 1 << 20);
  EXPECT_EQ(r.status, kResultDiskFull);
}

}  // namespace
}  // namespace tdm
