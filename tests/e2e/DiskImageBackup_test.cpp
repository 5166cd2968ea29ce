// Backups into disk images by the engine program: a new compressed image is created, filled,
// compressed and unmounted; the next run writes through the kept working copy; the script's
// unmount option decides what stays mounted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/FakeDaemon.h"
#include "common/RsyncOracle.h"
#include "common/RunProgram.h"
#include "common/TempRoot.h"
#include "platform/DiskImageManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/MountTable.h"
#include "support/Paths.h"

namespace tdm::test {
namespace {

namespace fs = std::filesystem;

// Every condition must hold for the tests to run: root, a readable loop-control device, and
// executable ext4 and squashfs makers; if any is missing, SetUp skips the test.
bool imageToolsAvailable() {
  return geteuid() == 0 && access("/dev/loop-control", R_OK) == 0 &&
         access("/usr/sbin/mkfs.ext4", X_OK) == 0 && access("/usr/bin/mksquashfs", X_OK) == 0;
}

class DiskImageBackupTest : public ::testing::Test {
 protected:
  // Builds a source of a small top-level file and a 300000-byte file in a subfolder, plus an empty
  // images folder that each saved script uses as its image destination.
  void SetUp() override {
    if (!imageToolsAvailable()) GTEST_SKIP() << "needs root, loop devices and the image tools";
    data_ = root_.path() + "/data";
    fs::create_directories(data_ + "/source/folder");
    fs::create_directories(data_ + "/images");
    std::ofstream(data_ + "/source/a") << "first";
    std::ofstream(data_ + "/source/folder/b") << std::string(300000, 'b');
  }

  // Runs after failed runs too, so mounts a run leaves behind do not outlive the temporary root;
  // each mount point inside that root is unmounted.
  void TearDown() override {
    // Whatever a failed run left mounted under the test's root goes.
    VolumeMounts mounts(paths::volumeMountsFolder());
    if (auto table = MountTable::read()) {
      for (const auto& entry : table->entries()) {
        if (pathIsInside(entry.mountPoint, root_.path())) mounts.unmount(entry.mountPoint, nullptr);
      }
    }
  }

  // Writes to one fixed path, Image.kwzscript, so saving again replaces the earlier script and the
  // latest unmount action is the one the next run sees.
  std::string saveScript(int64_t unmountAction) {
    auto script = KWRScript::newScript(KWRScriptKind::Backup);
    script->setName("Image");
    script->setRunAsRoot(true);
    script->setSources({KWRLocalFileSystemObject::withPath(data_ + "/source")});
    script->setDestination(std::make_shared<KWRDiskImageFileSystemObject>(
        KWRLocalFileSystemObject::withPath(data_ + "/images"), "Backup", true));
    KWRPostExecutionOptions post = script->postExecutionOptions();
    post.setUnmountDestinationVolumeAction(unmountAction);
    script->setPostExecutionOptions(post);
    std::string folder = paths::defaultScriptsFolder(0);
    fs::create_directories(folder);
    std::string path = folder + "/Image.kwzscript";
    EXPECT_TRUE(script->writeToURL(Url::fileURL(path)));
    return path;
  }

  // Runs the engine on the script; the run's error number, 0 for none.
  int64_t run(const std::string& script) {
    // The fake daemon answers pings and records requests; the engine reports how the run ended
    // through the StopScriptWithResults request, read below.
    FakeDaemon daemon({{KWRDaemonMessagePing, "pong"}});
    ProgramResult result =
        runProgram(builtProgram("libexec/tidemark/TidemarkEngine"), {"-l", script},
                   {.folder = "", .environment = {"TIDEMARK_DAEMON_WAIT_SECONDS=0.05"}});
    EXPECT_EQ(result.status, 0) << result.err;
    auto ended = daemon.requestsWithIdentifier(KWRDaemonMessageStopScriptWithResults);
    // -1 marks both a run that never reported and an error that cannot be decoded, so either one
    // fails comparisons with 0 or an expected code.
    if (ended.empty()) {
      ADD_FAILURE() << "no results: " << result.err;
      return -1;
    }
    // The last report is taken, so if several arrive, the final one decides; a null Error means
    // success.
    const Value& error = ended.back().argument["Error"];
    if (error.isNull()) return 0;
    auto decoded = decodeObjectAs<KWRError>(error);
    return decoded ? decoded->code() : -1;
  }

  // A mount counts when its loop device is backed by a file inside the images folder, which
  // catches mounts of both the compressed image and the working copy.
  int mountsOfImages() {
    int count = 0;
    if (auto table = MountTable::read()) {
      for (const auto& entry : table->entries()) {
        std::string backing = MountTable::loopBackingFile(entry.source);
        if (pathIsInside(backing, data_ + "/images")) count++;
      }
    }
    return count;
  }

  // The compressed image, mounted read-only, against the source.
  std::string differencesInCompressedImage() {
    // Mounts and unmounts its own read-only view, so calling this between runs leaves the image
    // mount count unchanged.
    DiskImageManager manager;
    KWRHDIUtilities::Image image{data_ + "/images", "Backup", true};
    std::string mountPoint = manager.mountReadOnly(image);
    if (mountPoint.empty()) return "not mounted: " + manager.lastLogs();
    std::string differences = rsyncDifferences(data_ + "/source", mountPoint + "/source", true);
    manager.unmount(image);
    return differences;
  }

  TempRoot root_;
  std::string data_;
};

TEST_F(DiskImageBackupTest, CompressedImageIsMadeUpdatedAndUnmountedAsTheScriptSays) {
  std::string script = saveScript(KWRPostExecutionOptions::kUnmountAll);
  ASSERT_EQ(run(script), 0);
  EXPECT_TRUE(fs::exists(data_ + "/images/Backup.dmg"));
  EXPECT_TRUE(fs::exists(data_ + "/images/Backup.sparseimage")) << "the working copy stays";
  EXPECT_EQ(mountsOfImages(), 0);
  EXPECT_EQ(differencesInCompressedImage(), "");

  // The second run must carry both a new file and a changed one into the image through the kept
  // working copy.
  std::ofstream(data_ + "/source/c") << "added";
  std::ofstream(data_ + "/source/a") << "changed";
  script = saveScript(KWRPostExecutionOptions::kKeepMounted);
  ASSERT_EQ(run(script), 0);
  EXPECT_EQ(mountsOfImages(), 1) << "kept mounted as the script asks";
  // Kept on purpose: not something the daemon cleans up after a crash.
  EXPECT_TRUE(VolumeMounts(paths::volumeMountsFolder()).cleanUpAbandoned().empty());
  EXPECT_EQ(differencesInCompressedImage(), "");
}

// The working copy is a link to a file outside the images folder; the run must end with error 2021
// without writing through the link or mounting anything.
TEST_F(DiskImageBackupTest, ImageThatIsALinkIsNotOpened) {
  std::ofstream(data_ + "/victim") << "precious";
  fs::create_symlink(data_ + "/victim", data_ + "/images/Backup.sparseimage");
  EXPECT_EQ(run(saveScript(KWRPostExecutionOptions::kUnmountAll)), 2021);
  std::ifstream in(data_ + "/victim");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
  EXPECT_EQ(mountsOfImages(), 0);
}

}  // namespace
}  // namespace tdm::test
