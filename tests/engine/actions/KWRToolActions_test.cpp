// Actions that call outside tools, on real programs and real loop devices: a program the
// script names, the file-system check, and the block copy of a whole volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/RsyncOracle.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRASRBlockCopyCopyAction.h"
#include "engine/actions/KWRExecuteScriptOrAppObjectAction.h"
#include "engine/actions/KWRRespairDiskObjectAction.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/MountTable.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

// Block-copy tests need root, the loop control device and the ext4 tools to build and image
// volumes; otherwise they are skipped.
bool loopDevicesUsable() {
  return geteuid() == 0 && access("/dev/loop-control", R_OK) == 0 &&
         access("/usr/sbin/mkfs.ext4", X_OK) == 0 && access("/usr/sbin/e2image", X_OK) == 0;
}

// Finds the mount entry containing the path and asks blkid for its device's UUID. Returns the
// first output line as read, trailing newline included, or an empty string when there is no entry
// or no output.
std::string uuidOf(const std::string& mountPoint) {
  auto table = tdm::MountTable::read();
  const tdm::MountEntry* entry = table ? table->entryContaining(mountPoint) : nullptr;
  if (entry == nullptr) return {};
  std::string output;
  FILE* pipe = popen(("blkid -s UUID -o value " + entry->source).c_str(), "r");
  char buf[128] = {};
  if (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) output = buf;
  if (pipe != nullptr) pclose(pipe);
  return output;
}

TEST(KWRExecuteScriptOrAppObjectActionTest, RunsTheProgramAloneAndRaisesItsStatus) {
  ScratchFolder scratch;
  std::string ok = scratch.file("ok.sh", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
  std::string failing = scratch.file("fails.sh", "#!/bin/sh\nexit 3\n");
  std::string slow = scratch.file("slow.sh", "#!/bin/sh\nsleep 30\n");
  for (const std::string& p : {ok, failing, slow})
    chmod(p.c_str(), 0755);
  struct Case {
    std::string program;
    double limit;
    int32_t code;  // 0: no error
  } cases[] = {{ok, 10, 0}, {failing, 10, 3}, {slow, 0.2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto item = Ref::adopt(new KWRLocalFSObjectInfo(c.program));
    // 4001 is the error code the action raises for any failure of the program.
    KWRExecuteScriptOrAppObjectAction action(item.get(), 4001, c.limit);
    if (c.code == 0) {
      EXPECT_NO_THROW(action.run());
      continue;
    }
    try {
      action.run();
      ADD_FAILURE() << "no error";
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr error(raw);
      EXPECT_EQ(error->getKWRErrorCode(), 4001);
      EXPECT_EQ(error->getOSErrorCode(), c.code);
    }
  }
  // The working script writes "ran" next to itself, proving it actually ran.
  EXPECT_EQ(access((scratch.path() + "/ran").c_str(), F_OK), 0);
}

class BlockCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loopDevicesUsable()) GTEST_SKIP() << "needs root, loop devices and e2fsprogs";
  }
  // An ext4 volume of `megabytes` in an image file, loop-mounted at `name`.
  std::string volume(const std::string& name, int megabytes) {
    std::string image = scratch_ / (name + ".img");
    EXPECT_EQ(tdm::test::runProgram({"truncate", "-s", std::to_string(megabytes) + "M", image}), 0);
    EXPECT_EQ(tdm::test::runProgram({"mkfs.ext4", "-q", "-F", image}), 0);
    scratch_.folder(name);
    EXPECT_TRUE(scratch_.mount(name, "ext4", image, "loop"));
    return scratch_ / name;
  }

  ScratchFolder scratch_;
};

TEST_F(BlockCopyTest, CopiesTheUsedBlocksAndTheCloneMountsBesideTheSource) {
  // The destination is larger than the source, so the used blocks fit.
  std::string source = volume("source", 48);
  std::string destination = volume("destination", 64);
  std::ofstream(source + "/small") << "small";
  mkdir((source + "/folder").c_str(), 0750);
  {
    std::ofstream big(source + "/folder/big", std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 6; i++)
      big << chunk;
  }
  symlink("folder/big", (source + "/link").c_str());
  std::string destinationUuid = uuidOf(destination);

  auto left = Ref::adopt(new KWRLocalFSObjectInfo(source));
  auto right = Ref::adopt(new KWRLocalFSObjectInfo(destination));
  KWRASRBlockCopyCopyAction action(left.get(), right.get());
  // The size to copy covers the used blocks: more than the 6 MiB file, but well under the 48 MiB
  // volume.
  EXPECT_GT(action.sizeToCopy(), 6u << 20);
  EXPECT_LT(action.sizeToCopy(), 24u << 20) << "the used space, not the volume";
  KWActionCountByKind counters;
  std::atomic<uint32_t>* counter = &counters.counters[0];
  // Block copy adds directly into the kind counters and clears the single-counter pointer; the
  // four created items are small, folder, big and link.
  action.itemToUpdateForActionCountByKind(&counters, &counter);
  EXPECT_EQ(counter, nullptr);
  EXPECT_GE(counters.get(KWCountCreatedRight), 4u);

  action.run();
  ASSERT_EQ(action.getError(), nullptr)
      << action.getError()->getInfoDict()->get("reason").asString()
      << action.getError()->getInfoDict()->get("logs").asString();
  EXPECT_FLOAT_EQ(action.progress(), 1.0f);
  // rsync compares the trees, ignoring lost+found, and must report no differences.
  EXPECT_EQ(tdm::test::rsyncDifferences(source, destination, true, {"lost+found"}), "");
  std::string cloneUuid = uuidOf(destination);
  EXPECT_FALSE(cloneUuid.empty());
  // The clone gets a new UUID, distinct from the source and from the destination's old one.
  EXPECT_NE(cloneUuid, uuidOf(source)) << "both can be mounted at once";
  EXPECT_NE(cloneUuid, destinationUuid);
}

TEST_F(BlockCopyTest, ADestinationInUseIsNotWritten) {
  std::string source = volume("source", 32);
  std::string destination = volume("destination", 32);
  std::ofstream(destination + "/kept") << "kept";
  // Holding a file open keeps the destination busy, so the copy must fail with 14010 and leave the
  // file's content intact.
  int busy = open((destination + "/kept").c_str(), O_RDONLY);
  auto left = Ref::adopt(new KWRLocalFSObjectInfo(source));
  auto right = Ref::adopt(new KWRLocalFSObjectInfo(destination));
  KWRASRBlockCopyCopyAction action(left.get(), right.get());
  action.run();
  close(busy);
  ASSERT_NE(action.getError(), nullptr);
  EXPECT_EQ(action.getError()->getKWRErrorCode(), 14010);
  std::ifstream in(destination + "/kept");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");
}

TEST_F(BlockCopyTest, RepairDiskRefusesAMountedVolume) {
  std::string mounted = volume("mounted", 16);
  auto root = Ref::adopt(new KWRLocalFSObjectInfo(mounted));
  KWRRespairDiskObjectAction action(root.get());
  // A mounted volume is refused, with a reason that mentions it is mounted.
  action.run();
  ASSERT_NE(action.getError(), nullptr);
  EXPECT_NE(action.getError()->getInfoDict()->get("reason").asString().find("mounted"),
            std::string::npos);
}

}  // namespace
