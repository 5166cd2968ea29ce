/*
 * These tests exercise the local file-system object: listing a folder into owned child objects,
 * comparing two items by date, size and attributes, and comparing them against a stored
 * synchronisation record. They also cover packages, visibility, types, links and mount points. The
 * helpers wrap each listed or created object in a Ref that releases it, turn a thrown exception
 * pointer into its error code, and make a set of copy settings current for one scope. Some checks
 * run as a separate test user and are skipped without root. Resolved links live in shared state
 * that the alias test clears before it ends.
 */
#include "engine/fs/KWRLocalFSObjectInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/compare/KWRDBInfo.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/fs/KWRVirtualEmptyFolderFSObject.h"
#include "engine/fs/KWRVirtualLocalFSObjectInfo.h"
#include "platform/DirectoryReader.h"
#include "support/NameCompare.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;
using tdm::test::ScratchFolder;

// The children of a folder, owned.
std::vector<Ref> list(KWRFSObjectInfo* folder, bool throwOnError = true, bool* got = nullptr) {
  std::vector<KWRFSObjectInfo*> raw;
  bool gotItems = false;
  folder->getDirectoryContent(raw, throwOnError, &gotItems);
  if (got) *got = gotItems;
  // Each raw child is adopted, so the returned Refs release them. got reports whether the folder
  // gave any items at all.
  std::vector<Ref> children;
  for (auto* child : raw)
    children.push_back(Ref::adopt(child));
  return children;
}

Ref object(const std::string& path) {
  return Ref::adopt(new KWRLocalFSObjectInfo(path));
}

// Returns 0 when fn throws nothing. The exception arrives as a heap pointer, so it is wrapped in
// KWRCopyObjectExceptionPtr to free it. Exceptions of any other type pass through.
int errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    return e->getKWRErrorCode();
  }
  return 0;
}

// Runs the test with the given copy parameters in force.
class WithSettings {
 public:
  // The current pointer refers to this object's own member, so the object must live as long as the
  // settings are needed. The destructor sets nullptr rather than restoring earlier settings, so a
  // nested instance would leave no settings current when it ends.
  explicit WithSettings(KWRFilterParams params) {
    settings_.params = params;
    KWRCopySettings::setCurrent(&settings_);
  }
  ~WithSettings() { KWRCopySettings::setCurrent(nullptr); }
  // Tests change parameters through this after construction. The copy sees the change because the
  // current pointer refers to settings_ itself.
  KWRCopySettings& settings() { return settings_; }

 private:
  KWRCopySettings settings_;
};

KWRFilterParams rootParams() {
  return KWRFilterParams::initial(true, 0, false, false);
}

TEST(KWRLocalFSObjectInfoTest, ListsInBatchesOfEightyAndSortsByName) {
  ScratchFolder dir;
  dir.folder("big");
  std::vector<std::string> names;
  // 37 and 200 share no factor, so (i * 37) % 200 visits each number from 0 to 199 once. That
  // gives 200 distinct names, created out of order: f0, f37, f74, and so on.
  for (int i = 0; i < 200; i++)
    names.push_back("f" + std::to_string((i * 37) % 200));
  for (const auto& n : names)
    dir.file("big/" + n);
  auto folder = object(dir / "big");
  bool got = false;
  auto children = list(folder.get(), true, &got);
  ASSERT_EQ(children.size(), 200u);
  EXPECT_TRUE(got);
  EXPECT_TRUE(std::is_sorted(children.begin(), children.end(), [](const Ref& a, const Ref& b) {
    return CompareKWRFSObjectInfo(a.get(), b.get());
  }));
  // Three batches (80, 80, 40): ordinals restart at 0 in each.
  std::map<int32_t, int> ordinals;
  for (const auto& child : children) {
    ordinals[child->ordinal()]++;
    EXPECT_TRUE(child->exists());
    // parent() is the listing folder itself, not a copy of it.
    EXPECT_EQ(child->parent(), folder.get());
  }
  // 200 items give 80 distinct ordinals. Ordinals 0 to 39 occur in all three batches, and 40 to 79
  // only in the first two.
  EXPECT_EQ(ordinals.size(), 80u);
  EXPECT_EQ(ordinals[0], 3);
  EXPECT_EQ(ordinals[39], 3);
  EXPECT_EQ(ordinals[40], 2);
  EXPECT_EQ(ordinals[79], 2);

  // An empty folder gives nothing and says so.
  auto empty = object(dir.folder("empty"));
  EXPECT_TRUE(list(empty.get(), true, &got).empty());
  // An empty folder leaves got false, just as it does for the unreadable folder below.
  EXPECT_FALSE(got);
}

TEST(KWRLocalFSObjectInfoTest, UnreadableFolderThrowsOnlyWhenAskedTo) {
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root and useradd";
  ScratchFolder dir;
  // 0755 lets the test user reach the scratch folder, so the failure comes only from closed's own
  // mode 0000. As root, the test can still create x inside it.
  chmod(dir.path().c_str(), 0755);
  dir.folder("closed", 0000);
  dir.file("closed/x");
  auto folder = object(dir / "closed");
  // These are values the calls must overwrite (-1, 99 and true), so the checks show that each
  // branch actually ran.
  int thrown = -1, quiet = -1;
  size_t quietCount = 99;
  bool got = true;
  tdm::test::runAsUser(*user, [&] {
    // With throwOnError true the listing throws, with code 2001 expected. With false it throws
    // nothing, returns no children and reports no items.
    thrown = errorOf([&] { list(folder.get(), true); });
    quiet = errorOf([&] { quietCount = list(folder.get(), false, &got).size(); });
  });
  EXPECT_EQ(thrown, 2001);
  EXPECT_EQ(quiet, 0);
  EXPECT_EQ(quietCount, 0u);
  EXPECT_FALSE(got);
}

TEST(KWRLocalFSObjectInfoTest, EntriesRemovedWhileTheFolderIsReadAreLeftOut) {
  ScratchFolder dir;
  dir.folder("d");
  for (int i = 0; i < 50; i++)
    dir.file("d/n" + std::to_string(i));
  std::string folderPath = dir / "d";
  bool removed = false;
  // The hook runs after the folder's names are read. The removed flag makes it act only on its
  // first call, where it unlinks the 25 even-numbered files, so only names still present
  // afterwards become children.
  tdm::DirectoryReader::TEST_setAfterListingHook([&] {
    if (removed) return;
    removed = true;
    for (int i = 0; i < 50; i += 2)
      unlink((folderPath + "/n" + std::to_string(i)).c_str());
  });
  auto folder = object(folderPath);
  auto children = list(folder.get(), true);
  // The hook is reset before the assertions, so a failing ASSERT cannot leave it set for later
  // tests.
  tdm::DirectoryReader::TEST_setAfterListingHook(nullptr);
  ASSERT_TRUE(removed);
  ASSERT_EQ(children.size(), 25u);
  for (const auto& child : children) {
    int n = std::stoi(child->name().substr(1));
    EXPECT_EQ(n % 2, 1) << child->name();
  }
}

TEST(KWRLocalFSObjectInfoTest, NamesKeepTheirBytes) {
  ScratchFolder dir;
  // The names cover precomposed and decomposed spellings of one word and a byte that is not valid
  // UTF-8. Each file's content is its own name, so the size check below ties each object to the
  // right file.
  const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81", invalid = "bad\xFF";
  dir.folder("d");
  for (const auto& n : {std::string("a:b"), nfc, nfd, invalid, std::string("cafz")}) {
    dir.file("d/" + n, n);
  }
  auto folder = object(dir / "d");
  auto children = list(folder.get());
  std::vector<std::string> names;
  for (const auto& child : children) {
    names.push_back(child->name());
    std::string path;
    auto* local = static_cast<KWRLocalFSObjectInfo*>(child.get());
    ASSERT_TRUE(local->getFileSystemRepresentation(&path));
    EXPECT_EQ(path, dir / "d/" + child->name());
    EXPECT_EQ(local->dataForkSize(), child->name().size());  // content = name: the right file
    EXPECT_EQ(child->copyUnescapedName(), child->name());
  }
  // The two spellings of "café" are equivalent and listed next to each other, before "cafz".
  auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_EQ(std::abs(at(nfc) - at(nfd)), 1);
  EXPECT_LT(std::max(at(nfc), at(nfd)), at("cafz"));
  EXPECT_EQ(tdm::compareNames(nfc, nfd), 0);
  // at() returns names.size() for a name that is absent, so these two checks only prove that "a:b"
  // and the invalid name were listed.
  EXPECT_NE(at("a:b"), static_cast<ptrdiff_t>(names.size()));
  EXPECT_NE(at(invalid), static_cast<ptrdiff_t>(names.size()));

  // Looking an item up again by its name finds it.
  auto child = Ref::adopt(folder->copyVirtualSubItemWithName("a:b"));
  // A virtual sub-item starts with only its name. exists() stays false until refreshInfo reads the
  // file.
  EXPECT_FALSE(child->exists());
  child->refreshInfo();
  EXPECT_TRUE(child->exists());
  EXPECT_FALSE(child->isDirectory());
  EXPECT_EQ(child->copyURL().absoluteString(), tdm::Url::fileURL(dir / "d/a:b").absoluteString());
}

class CompareWithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.folder("L");
    dir.folder("R");
  }
  // A file of the given size and date on each side.
  std::pair<Ref, Ref> files(const std::string& name, size_t leftSize, size_t rightSize,
                            double leftTime, double rightTime) {
    dir.file("L/" + name, std::string(leftSize, 'x'));
    dir.file("R/" + name, std::string(rightSize, 'x'));
    setTime("L/" + name, leftTime);
    setTime("R/" + name, rightTime);
    return {object(dir / "L/" + name), object(dir / "R/" + name)};
  }
  // This splits a fractional time into whole seconds and rounded nanoseconds. For example,
  // 1001.999 becomes 1001 s and lround(0.999e9) = 999000000 ns.
  void setTime(const std::string& relative, double time) {
    auto seconds = static_cast<int64_t>(time);
    dir.setModificationTime(relative, seconds, std::lround((time - seconds) * 1e9));
  }
  int compare(const std::pair<Ref, Ref>& pair) {
    return pair.first->compareWith(pair.second.get());
  }

  ScratchFolder dir;
};

TEST_F(CompareWithTest, DatesSizesAndResourceForks) {
  WithSettings settings(rootParams());
  // The cases set out the rules compareWith follows. Dates less than two seconds apart count as
  // equal, so 1000 against 1001.999 gives 0. A newer right side gives -1 and a newer left side
  // gives 1. Equal dates with different sizes give -4, while a newer date outweighs a size
  // difference and gives 1.
  struct Case {
    const char* name;
    size_t leftSize, rightSize;
    double leftTime, rightTime;
    int expected;
  } cases[] = {
      {"same", 10, 10, 1000, 1000, 0},
      {"two-apart", 10, 10, 1000, 1002.0, -1},
      {"two-apart-left-newer", 10, 10, 1002.0, 1000, 1},
      {"almost-two", 10, 10, 1000, 1001.999, 0},
      {"size", 10, 11, 1000, 1000, -4},
      {"size-but-newer", 10, 11, 1005, 1000, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(files(c.name, c.leftSize, c.rightSize, c.leftTime, c.rightTime)), c.expected)
        << c.name;
  }

  auto pair = files("rsrc", 10, 10, 1000, 1000);
  // The attribute is added after the object was made, so refreshInfo is needed before the object
  // sees the 3-byte fork.
  ASSERT_EQ(setxattr((dir / "L/rsrc").c_str(), tdm::kResourceForkXattr, "abc", 3, 0), 0);
  pair.first->refreshInfo();
  EXPECT_EQ(pair.first->rsrcForkSize(), 3u);
  EXPECT_EQ(compare(pair), -4);
  // With permissions detection off, the resource-fork difference is no longer reported either.
  settings.settings().params.disablePermissionsDetection = true;
  EXPECT_EQ(compare(pair), 0);
}

TEST_F(CompareWithTest, AttributesLinksAndKinds) {
  WithSettings settings(rootParams());
  auto pair = files("mode", 1, 1, 1000, 1000);
  chmod((dir / "R/mode").c_str(), 0600);
  pair.second->refreshInfo();
  // A mode difference alone gives -3.
  EXPECT_EQ(compare(pair), -3);
  settings.settings().params.disablePermissionsDetection = true;
  EXPECT_EQ(compare(pair), 0);
  // Detection is turned back on so the Finder checks below run with it in force.
  settings.settings().params.disablePermissionsDetection = false;

  // Finder information: the 0x0040 Finder flag is not compared, anything else is.
  auto finder = files("finder", 1, 1, 1000, 1000);
  uint8_t info[32] = {};
  info[9] = 0x40;
  ASSERT_EQ(setxattr((dir / "L/finder").c_str(), tdm::kFinderInfoXattr, info, 32, 0), 0);
  finder.first->refreshInfo();
  EXPECT_EQ(compare(finder), 0);
  // Changing byte 3 alters a part of the Finder information other than the ignored flag.
  info[3] = 'X';
  ASSERT_EQ(setxattr((dir / "L/finder").c_str(), tdm::kFinderInfoXattr, info, 32, 0), 0);
  finder.first->refreshInfo();
  EXPECT_EQ(compare(finder), -3);
  settings.settings().params.disableFinderInfoDetection = true;
  EXPECT_EQ(compare(finder), 0);

  // Links compare by target, whatever their dates.
  dir.symlink("L/same", "target");
  dir.symlink("R/same", "target");
  // The link times differ by 4000 seconds, yet the links compare equal.
  setTime("L/same", 1000);
  setTime("R/same", 5000);
  dir.symlink("L/other", "target");
  dir.symlink("R/other", "elsewhere");
  EXPECT_EQ(object(dir / "L/same")->compareWith(object(dir / "R/same").get()), 0);
  EXPECT_EQ(object(dir / "L/other")->compareWith(object(dir / "R/other").get()), -4);
  dir.file("R/linkvsfile", "target");
  dir.symlink("L/linkvsfile", "target");
  EXPECT_EQ(object(dir / "L/linkvsfile")->compareWith(object(dir / "R/linkvsfile").get()), -4);

  dir.folder("L/kind");
  dir.file("R/kind");
  EXPECT_EQ(object(dir / "L/kind")->compareWith(object(dir / "R/kind").get()), -4);
  // An object of another medium gets the generic comparison.
  auto empty = Ref::adopt(new KWRVirtualEmptyFolderFSObject("kind", nullptr));
  // The virtual empty folder is of another type, so the generic comparison applies and gives 1.
  EXPECT_EQ(object(dir / "L/kind")->compareWith(empty.get()), 1);
}

TEST_F(CompareWithTest, AgainstTheSynchronisationRecord) {
  WithSettings settings(rootParams());
  // The record is filled from the item's catalog info at fixed offsets: the modification date at
  // 8, user and group ids at 40 and 44, the user-access byte at 49, the mode at 50 and 16 bytes of
  // Finder info at 56. shift moves the recorded date by whole seconds.
  auto recordFor = [](const KWRLocalFSObjectInfo* item, double shift = 0) {
    KWRDBInfo record;
    tdm::FileTime t = item->catalogInfo().contentModDate;
    t.seconds += static_cast<int64_t>(shift);
    record.setDate(8, *tdm::CatalogDate::fromFileTime(t));
    const auto& info = item->catalogInfo();
    record.set(40, 4, info.userID);
    record.set(44, 4, info.groupID);
    record.bytes[49] = info.userAccess;
    record.set(50, 2, info.mode);
    memcpy(record.bytes + 56, info.finderInfo, 16);
    return record;
  };
  auto local = [](const Ref& r) { return static_cast<KWRLocalFSObjectInfo*>(r.get()); };

  auto same = files("same", 5, 5, 1000, 1000);
  // Without a record the result is the plain comparison, which is 0 for identical files.
  EXPECT_EQ(same.first->compareWithDatabase(same.second.get(), nullptr), 0);
  KWRDBInfo record = recordFor(local(same.first));
  EXPECT_EQ(same.first->compareWithDatabase(same.second.get(), &record), 0);
  // The right item is gone and the left unchanged since the record: 3.
  EXPECT_EQ(same.first->compareWithDatabase(nullptr, &record), 3);

  auto leftEdited = files("left-edited", 5, 5, 1010, 1000);
  // The record matches the unedited right side, so only the left differs from it, and the result
  // is 1.
  record = recordFor(local(leftEdited.second));
  EXPECT_EQ(leftEdited.first->compareWithDatabase(leftEdited.second.get(), &record), 1);
  record = recordFor(local(leftEdited.second), -100);  // both changed since the record
  EXPECT_EQ(leftEdited.first->compareWithDatabase(leftEdited.second.get(), &record), -4);
  record = recordFor(local(leftEdited.first));
  EXPECT_EQ(leftEdited.first->compareWithDatabase(leftEdited.second.get(), &record), -4);

  auto perms = files("perms", 5, 5, 1000, 1000);
  record = recordFor(local(perms.first));
  chmod((dir / "R/perms").c_str(), 0600);
  perms.second->refreshInfo();
  // Only the right's mode changed since the record. The left gets -2, and with the sides swapped
  // the result is 2.
  EXPECT_EQ(perms.first->compareWithDatabase(perms.second.get(), &record), -2);
  EXPECT_EQ(perms.second->compareWithDatabase(perms.first.get(), &record), 2);
  KWRDBInfo noPermissions = record;
  // Zeroing bytes 40 to 51 clears the recorded ids, access and mode. The mode difference then
  // gives -3, the value compareWith gives for it.
  memset(noPermissions.bytes + 40, 0, 12);
  EXPECT_EQ(perms.first->compareWithDatabase(perms.second.get(), &noPermissions), -3);

  auto finder = files("finder", 5, 5, 1000, 1000);
  // The record is taken before the left's Finder info is set, so only the left differs from it,
  // and the result is 2.
  record = recordFor(local(finder.first));
  uint8_t info[32] = {'T', 'Y', 'P', 'E'};
  ASSERT_EQ(setxattr((dir / "L/finder").c_str(), tdm::kFinderInfoXattr, info, 32, 0), 0);
  finder.first->refreshInfo();
  EXPECT_EQ(finder.first->compareWithDatabase(finder.second.get(), &record), 2);
  record.bytes[56] = 'Q';  // a byte that matches neither side
  EXPECT_EQ(finder.first->compareWithDatabase(finder.second.get(), &record), -3);
}

TEST(KWRLocalFSObjectInfoTest, PackagesVisibilityAndTypes) {
  ScratchFolder dir;
  dir.folder("Tool.app");
  dir.folder("Tool.app/Contents");
  dir.file("Tool.app/Contents/Info.plist");
  dir.folder("plain");
  dir.file(".hidden");
  dir.file("photo.JPG");
  dir.file("run.sh");
  std::string flagged = dir.file("flagged");
  uint8_t info[32] = {};
  info[8] = 0x40;  // Finder flag 0x4000: invisible
  ASSERT_EQ(setxattr(flagged.c_str(), tdm::kFinderInfoXattr, info, 32, 0), 0);

  auto root = object(dir.path());
  std::map<std::string, Ref> items;
  for (auto& child : list(root.get()))
    items[child->name()] = child;
  // Tool.app holds a Contents folder, which makes it a package, while plain does not.
  EXPECT_TRUE(items["Tool.app"]->isPackage());
  EXPECT_FALSE(items["plain"]->isPackage());
  EXPECT_EQ(items["Tool.app"]->copyUTI(), "com.apple.package");
  EXPECT_EQ(items["plain"]->copyUTI(), "public.folder");

  auto contents = list(items["Tool.app"].get());
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_TRUE(contents[0]->hasEnclosingPackage());
  EXPECT_FALSE(contents[0]->isPackage());
  // The displayed name joins the enclosing package's name with the item's own.
  EXPECT_EQ(contents[0]->copyDisplayedName(), "Tool.app (Contents)");
  auto plist = list(contents[0].get());
  auto package = Ref::adopt(plist[0]->copyEnclosingPackage());
  // The enclosing package is the same object that was listed, not a new one.
  EXPECT_EQ(package.get(), items["Tool.app"].get());

  EXPECT_TRUE(items[".hidden"]->isInvisible());
  EXPECT_TRUE(items["flagged"]->isInvisible());
  EXPECT_FALSE(items["plain"]->isInvisible());
  // setInvisible changes the answer without a refresh.
  items["plain"]->setInvisible(true);
  EXPECT_TRUE(items["plain"]->isInvisible());

  // The upper-case .JPG extension still matches an image type. The shell script conforms both to
  // its own type and to the broader public.text.
  EXPECT_TRUE(items["photo.JPG"]->comformsToUTI("public.image"));
  EXPECT_FALSE(items["photo.JPG"]->comformsToUTI("public.movie"));
  EXPECT_TRUE(items["run.sh"]->comformsToUTI("public.shell-script"));
  EXPECT_TRUE(items["run.sh"]->comformsToUTI("public.text"));
  // An item that does not exist yet answers from its name.
  auto virtualChild = Ref::adopt(root->copyVirtualSubItemWithName("song.mp3"));
  EXPECT_TRUE(virtualChild->comformsToUTI("public.audio"));
}

TEST(KWRLocalFSObjectInfoTest, AliasesAreResolvedOnceEach) {
  ScratchFolder dir;
  dir.folder("target");
  // first is an absolute link and second a relative one, both pointing to the same folder.
  dir.symlink("first", dir / "target");
  dir.symlink("second", "target");
  dir.symlink("dangling", dir / "nothing");

  auto first = object(dir / "first");
  // Resolving keeps the link's name but makes the object stand for its target, so the path becomes
  // the target's.
  first->resolveAlisases();
  EXPECT_EQ(first->name(), "first");
  EXPECT_TRUE(first->isDirectory());
  std::string path;
  ASSERT_TRUE(static_cast<KWRLocalFSObjectInfo*>(first.get())->getFileSystemRepresentation(&path));
  EXPECT_EQ(path, dir / "target");

  auto second = object(dir / "second");
  // second points to the folder that first already resolved to, and the test expects 10401 for
  // that second resolution.
  EXPECT_EQ(errorOf([&] { second->resolveAlisases(); }), 10401);

  auto dangling = object(dir / "dangling");
  // A dangling link stays a link and throws nothing, and so does an item that is not a link at
  // all.
  EXPECT_EQ(errorOf([&] { dangling->resolveAlisases(); }), 0);
  EXPECT_TRUE(dangling->isSymbolicLink());
  auto plain = object(dir / "target");
  EXPECT_EQ(errorOf([&] { plain->resolveAlisases(); }), 0);

  dir.symlink("loop", "loop");
  auto loop = object(dir / "loop");
  // A link that points to itself gives 10400.
  EXPECT_EQ(errorOf([&] { loop->resolveAlisases(); }), 10400);

  // A new run starts with no resolved links.
  KWRLocalFSObjectInfo::clearResolvedAliases();
  auto again = object(dir / "second");
  EXPECT_EQ(errorOf([&] { again->resolveAlisases(); }), 0);
  // Clearing again leaves the shared record of resolved links empty for later tests.
  KWRLocalFSObjectInfo::clearResolvedAliases();
}

TEST(KWRLocalFSObjectInfoTest, MountPointBelowTheRootIsNotCopied) {
  ScratchFolder dir;
  dir.folder("src");
  dir.folder("src/mounted");
  dir.folder("src/plain");
  // Mounting needs privilege, so the test is skipped when the mount fails.
  if (!dir.mount("src/mounted", "tmpfs", "tmpfs", "size=1m")) GTEST_SKIP() << "cannot mount";
  auto root = object(dir / "src");
  std::map<std::string, Ref> items;
  for (auto& child : list(root.get()))
    items[child->name()] = child;
  // The mount point is still listed, only marked as not to be copied.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items["mounted"]->canBeCopied());
  EXPECT_TRUE(items["plain"]->canBeCopied());
  EXPECT_TRUE(static_cast<KWRLocalFSObjectInfo*>(items["mounted"].get())->isVolumeRoot());
}

TEST(KWRLocalFSObjectInfoTest, UnreadableItemsAreNotCopiedForAnotherUser) {
  ScratchFolder dir;
  std::string path = dir.file("secret");
  KWRFilterParams params = KWRFilterParams::initial(false, 4242, false, false);
  WithSettings settings(params);
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "needs root and useradd";
  struct Case {
    uint32_t uid, mode;
    bool copied;
  } cases[] = {{0, 0644, true}, {0, 0640, false}, {4242, 0600, true}, {4242, 0200, false}};
  for (const auto& c : cases) {
    chown(path.c_str(), c.uid, 0);
    chmod(path.c_str(), c.mode);
    // The item is built from catalog info read as root before switching users, so canBeCopied
    // judges the owner and mode set for that case.
    auto item = Ref::adopt(new KWRLocalFSObjectInfo(
        object(dir.path()).get(), 0,
        static_cast<KWRLocalFSObjectInfo*>(object(path).get())->catalogInfo(), "secret"));
    bool copied = true;
    tdm::test::runAsUser(*user, [&] { copied = item->canBeCopied(); });
    EXPECT_EQ(copied, c.copied) << c.uid << " " << std::oct << c.mode;
  }
}

TEST(KWRLocalFSObjectInfoTest, VirtualObjectsByPathAndEmptyFolders) {
  ScratchFolder dir;
  dir.folder("a");
  dir.file("a/b.txt", "12");
  auto root = object(dir.path());
  // The path has leading and trailing slashes, yet it still finds a/b.txt.
  auto found = Ref::adopt(new KWRVirtualLocalFSObjectInfo(root.get(), "/a/b.txt/"));
  EXPECT_TRUE(found->exists());
  EXPECT_EQ(found->name(), "b.txt");
  EXPECT_EQ(found->size(), 2u);
  auto parent = Ref::adopt(found->copyParent());
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->name(), "a");
  EXPECT_TRUE(parent->isDirectory());
  // The parent is made once, so copyParent returns the same object each time.
  EXPECT_EQ(Ref::adopt(found->copyParent()).get(), parent.get());  // made once

  auto missing = Ref::adopt(new KWRVirtualLocalFSObjectInfo(root.get(), "nope/c"));
  EXPECT_FALSE(missing->exists());
  EXPECT_EQ(missing->name(), "c");
  // A missing folder on the path means there is no parent.
  EXPECT_FALSE(Ref::adopt(missing->copyParent()));

  auto empty = Ref::adopt(new KWRVirtualEmptyFolderFSObject("x", nullptr));
  EXPECT_TRUE(list(empty.get()).empty());
  EXPECT_EQ(empty->copyURL().absoluteString(), "tdmspecial://emptyfolder");
  auto below = Ref::adopt(empty->copyVirtualSubItemWithName("y"));
  // A sub-item of a virtual empty folder is itself an empty folder, and its relative path ends in
  // a slash.
  EXPECT_EQ(below->getTypeID(), kKWRTypeEmptyFolder);
  EXPECT_EQ(below->copyRelativePathFromRoot(), "y/");
}

}  // namespace
