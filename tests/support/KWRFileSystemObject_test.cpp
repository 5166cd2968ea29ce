#include "support/KWRFileSystemObject.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRSpotlightSmartFolderMutableFileSystemObject.h"
#include "support/MountTable.h"

namespace {

namespace fs = std::filesystem;

class KWRFileSystemObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tdm-descriptor-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    for (const std::string& mountPoint : mounted_)
      umount2(mountPoint.c_str(), MNT_DETACH);
    fs::remove_all(folder_);
  }
  // A tmpfs at a new folder; false when this machine does not allow mounting.
  bool mountScratchVolume(const std::string& mountPoint) {
    fs::create_directories(mountPoint);
    if (mount("tdm-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    mounted_.push_back(mountPoint);
    return true;
  }

  std::string folder_;
  std::vector<std::string> mounted_;
};

std::vector<std::shared_ptr<KWRFileSystemObject>> oneOfEach() {
  auto query = std::make_shared<KWRSpotlightSmartFolderFileSystemObject>(
      "kMDItemFSName == '*.pdf'", std::vector<std::string>{"/home/ann", "/srv"});
  query->setCopyOnlyTheLatestFileWhenConflicts(true);
  query->setName("PDFs");
  auto image = std::make_shared<KWRDiskImageFileSystemObject>(
      std::make_shared<KWRNetworkFileSystemObject>(*tdm::Url::fromString("smb://nas/backups")),
      "Laptop", true);
  image->setCaseSensitive(true);
  return {
      KWRLocalFileSystemObject::withPath("/home/ann/My Files/r\xc3\xa9sum\xc3\xa9"),
      std::make_shared<KWRNetworkFileSystemObject>(*tdm::Url::fromString("nfs://nas/export/a")),
      image,
      std::make_shared<KWROpticalDiskFileSystemObject>("/dev/sr0", true),
      query,
      std::make_shared<KWRSpotlightSmartFolderMutableFileSystemObject>(
          std::vector<std::string>{"kind == image", "size > 10"},
          std::vector<std::string>{"/home/ann"}),
  };
}

TEST_F(KWRFileSystemObjectTest, DescriptorsSurviveArchives) {
  for (const auto& original : oneOfEach()) {
    SCOPED_TRACE(original->archiveClassName());
    std::string why;
    auto copy = tdm::unarchiveAs<KWRFileSystemObject>(tdm::archive(*original), &why);
    ASSERT_NE(copy, nullptr) << why;
    EXPECT_EQ(copy->archiveClassName(), original->archiveClassName());
    EXPECT_TRUE(copy->isEqualTo(*original));
    EXPECT_EQ(copy->encodeFields(), original->encodeFields());
    EXPECT_EQ(copy->identityKey(), original->identityKey());
    EXPECT_EQ(copy->name(), original->name());
    EXPECT_TRUE(original->clone()->isEqualTo(*original));
  }
}

TEST_F(KWRFileSystemObjectTest, DescriptorsAreEqualWhenTheyDesignateTheSameThing) {
  auto all = oneOfEach();
  for (size_t i = 0; i < all.size(); i++) {
    for (size_t j = 0; j < all.size(); j++)
      EXPECT_EQ(all[i]->isEqualTo(*all[j]), i == j);
  }
  auto folder = [](const char* url) {
    return KWRLocalFileSystemObject(*tdm::Url::fromString(url));
  };
  EXPECT_TRUE(folder("file:///srv/data/").isEqualTo(folder("file:///srv/data")));
  EXPECT_FALSE(folder("file:///srv/data").isEqualTo(folder("file:///srv/Data")));
  KWRNetworkFileSystemObject share(*tdm::Url::fromString("smb://ann@NAS/share"));
  EXPECT_TRUE(
      share.isEqualTo(KWRNetworkFileSystemObject(*tdm::Url::fromString("smb://nas/share"))));
  // Settings that do not change what is designated do not matter.
  EXPECT_TRUE(KWROpticalDiskFileSystemObject("/dev/sr0", true)
                  .isEqualTo(KWROpticalDiskFileSystemObject("/dev/sr0", false)));
  // Unusable forms are refused, not half-made.
  for (const tdm::Dictionary& form :
       {tdm::Dictionary{{"$class", "KWRLocalFileSystemObject"}, {"url", "smb://x/y"}},
        tdm::Dictionary{{"$class", "KWRDiskImageFileSystemObject"}, {"diskImageName", "../up"}},
        tdm::Dictionary{{"$class", "KWROpticalDiskFileSystemObject"}}}) {
    EXPECT_EQ(KWRFileSystemObject::decode(tdm::Value(form)), nullptr);
  }
}

TEST_F(KWRFileSystemObjectTest, ServerPasswordsAreNeverKept) {
  KWRNetworkFileSystemObject share(*tdm::Url::fromString("smb://ann:s3cret@nas/share/Docs"));
  EXPECT_EQ(share.url().absoluteString(), "smb://ann@nas/share/Docs");
  auto decoded = KWRFileSystemObject::decode(tdm::Value(tdm::Dictionary{
      {"$class", "KWRNetworkFileSystemObject"}, {"url", "sftp://bob:pw@host/home/bob"}}));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(tdm::archive(*decoded).find("pw@"), std::string::npos);
}

TEST_F(KWRFileSystemObjectTest, LocalItemsAreCurrentOnlyWhileTheyExist) {
  std::string folder = folder_ + "/docs";
  auto descriptor = KWRLocalFileSystemObject::withPath(folder);
  EXPECT_TRUE(descriptor->currentURL().empty());
  EXPECT_EQ(descriptor->volumeNumber(), -1);
  std::shared_ptr<KWRError> error;
  EXPECT_FALSE(descriptor->mount(&error));
  ASSERT_NE(error, nullptr);

  fs::create_directory(folder);
  EXPECT_EQ(descriptor->currentURL(), tdm::Url::fileURL(folder, true));
  EXPECT_TRUE(descriptor->mount());
  EXPECT_GE(descriptor->volumeNumber(), 0);
  EXPECT_EQ(descriptor->name(), "docs");
  EXPECT_EQ(KWRLocalFileSystemObject::withPath(folder_ + "/./x/../docs/")->path(), folder);
}

TEST_F(KWRFileSystemObjectTest, MediaNotSupportedYetFailWithAClearError) {
  auto image = std::make_shared<KWRDiskImageFileSystemObject>(
      KWRLocalFileSystemObject::withPath(folder_), "img");
  std::shared_ptr<KWRError> error;
  EXPECT_FALSE(image->mount(&error));
  EXPECT_TRUE(image->currentURLByMountingOrCreatingReadWrite(&error).empty());
  EXPECT_FALSE(image->resizeDiskImage(1 << 30, &error));
  EXPECT_FALSE(image->compress(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), 10000);
  EXPECT_NE(error->userInfo().get("reason").asString().find("not available"), std::string::npos);
  EXPECT_FALSE(KWRNetworkFileSystemObject(*tdm::Url::fromString("smb://nowhere/x")).mount());
  EXPECT_EQ(image->pathsPossiblyUsedByDiskImage(),
            (std::vector<std::string>{folder_ + "/img.dmg", folder_ + "/img.sparseimage",
                                      folder_ + "/img.shadow"}));
  EXPECT_EQ(image->url(), tdm::Url::fileURL(folder_ + "/img.sparseimage"));
}

TEST(MountTableTest, ParsesAndUnescapesMountInfo) {
  const char* text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 22 0:5 / /proc rw - proc proc rw\n"
      "41 22 8:17 / /media/ann/My\\040Disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "42 22 0:44 / /mnt/back\\134slash rw - cifs //nas/Share rw\n"
      "43 22 0:45 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "garbage line\n"
      "44 22 0:46 / /run/media/ann/USB rw - exfat /dev/sdc1 rw\n";
  tdm::MountTable table = tdm::MountTable::parse(text);
  ASSERT_EQ(table.entries().size(), 6u);
  EXPECT_EQ(table.entries()[2].mountPoint, "/media/ann/My Disk");
  EXPECT_EQ(table.entries()[2].major, 8u);
  EXPECT_EQ(table.entries()[3].mountPoint, "/mnt/back\\slash");
  std::vector<std::string> volumes;
  for (const auto& entry : table.volumes())
    volumes.push_back(entry.mountPoint);
  EXPECT_EQ(volumes, (std::vector<std::string>{"/", "/media/ann/My Disk", "/mnt/back\\slash",
                                               "/run/media/ann/USB"}));
  EXPECT_EQ(table.entryContaining("/media/ann/My Disk/a/b")->source, "/dev/sdb1");
  EXPECT_EQ(table.entryContaining("/media/ann/My Diskette")->source, "/dev/sda2");
  EXPECT_EQ(table.lastEntryWithSource("//nas/Share")->fsType, "cifs");
  EXPECT_EQ(tdm::MountTable::unescape("a\\011b\\0"), "a\tb\\0");
}

TEST_F(KWRFileSystemObjectTest, AvailableVolumesListsRealMounts) {
  std::string mountPoint = folder_ + "/Scratch Volume";
  if (!mountScratchVolume(mountPoint)) GTEST_SKIP() << "mounting is not allowed here";
  bool found = false;
  for (const auto& volume : KWRLocalFileSystemObject::availableVolumes()) {
    if (volume->path() == mountPoint) {
      found = true;
      EXPECT_EQ(volume->name(), "Scratch Volume");
      EXPECT_EQ(volume->currentURL(), tdm::Url::fileURL(mountPoint, true));
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
