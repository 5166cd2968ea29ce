/*
 * Builds a source tree from a fixed random seed, copies it with `rsync -aHAX` into a pristine
 * destination, then applies four rounds of changes to one side or the other. `takeFile` and
 * `takeFolder` pick each target through the shared `taken_` set, so within the set no two changes
 * draw the same path. The free functions run an rsync dry run between any two trees to list what
 * still differs. They also derive, from the lists the pair recorded while mutating, which
 * differences and which reported failures a given strategy leaves on purpose.
 */
#include "TreePair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sstream>

#include "common/ProgramOutput.h"
#include "platform/TemporarySibling.h"

namespace preflight_test {

using tdm::test::programOutput;
using tdm::test::runProgram;
using tdm::test::ScratchFolder;

namespace {

// `T0` is the same instant passed as "@1600000000" to touch in `build` and `mutate`; `Later` is
// 100 seconds after it, so an item set to `Later` is newer than its counterpart at `T0`.
constexpr int64_t T0 = 1600000000;
constexpr int64_t Later = T0 + 100;

void setTime(const std::string& path, int64_t seconds) {
  // Access and modification times both take the value; `AT_SYMLINK_NOFOLLOW` makes a symbolic
  // link's own times change rather than its target's.
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void write(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

void makeFolder(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

}  // namespace

TreePair::TreePair() {
  build();
  mutate();
}

// Lowercase letters drawn from `rng_`, so the fixed seed yields the same content on every run; a
// length of 0 gives an empty string.
std::string TreePair::content(size_t length) {
  std::string text(length, ' ');
  for (char& c : text)
    c = static_cast<char>('a' + rng_() % 26);
  return text;
}

// Breadth first: `level` holds the folders of one depth and `next` collects their subfolders.
// Depths 0 to 2 get four subfolders each, giving 1 + 4 + 16 + 64 = 85 folders with 22 files and
// one link apiece. `items` counts files, links, subfolders and the two extra hard links, but not
// the root.
void TreePair::build() {
  makeFolder(src(""));
  std::vector<std::string> level{""};
  for (int depth = 0; depth < 4; depth++) {
    std::vector<std::string> next;
    for (const std::string& folder : level) {
      std::string prefix = folder.empty() ? "" : folder + "/";
      folders_.push_back(folder);
      for (int i = 0; i < 22; i++) {
        std::string file = prefix + "file" + std::to_string(i) + ".txt";
        write(src(file), content(rng_() % 2000));
        files_.push_back(file);
        // Files 3, 10 and 17 of each folder get an extended attribute; files 4 and 13 (`i % 9 ==
        // 4`) get an ACL entry.
        if (i % 7 == 3) {
          ASSERT_EQ(setxattr(src(file).c_str(), "user.note", "kept", 4, 0), 0);
        }
        if (i % 9 == 4) runProgram({"setfacl", "-m", "u:daemon:r", src(file)});
        items++;
      }
      // The relative target resolves inside the link's own folder, so every link points at its
      // sibling file1.txt.
      ASSERT_EQ(symlink("file1.txt", src(prefix + "link").c_str()), 0);
      items++;
      if (depth < 3) {
        for (int i = 0; i < 4; i++) {
          std::string sub = prefix + "dir" + std::to_string(i);
          makeFolder(src(sub));
          next.push_back(sub);
          items++;
        }
      }
    }
    level = next;
  }
  // One file under three names.
  ASSERT_EQ(link(src("dir0/file2.txt").c_str(), src("dir1/linked.txt").c_str()), 0);
  ASSERT_EQ(link(src("dir0/file2.txt").c_str(), src("dir2/dir3/linked.txt").c_str()), 0);
  items += 2;
  // Run after every write so all items, links included (`-h`), share the `T0` date before the
  // copy.
  runProgram({"find", src(""), "-exec", "touch", "-h", "-d", "@1600000000", "{}", "+"});
  // The trailing "/" copies the source's contents into pristine rather than a "source" folder
  // inside it; `-H`, `-A` and `-X` carry hard links, ACLs and attributes over, so both trees start
  // equal.
  ASSERT_EQ(runProgram({"rsync", "-aHAX", src("") + "/", dst("")}), 0);
}

std::string TreePair::takeFile() {
  // Redraws until a file not yet taken comes up; a round takes seven files, 28 in all of the 1870
  // built.
  for (;;) {
    const std::string& file = files_[rng_() % files_.size()];
    if (taken_.insert(file).second) {
      // A folder whose file changes is left alone by the folder changes.
      taken_.insert(parentOf(file));
      return file;
    }
  }
}

std::string TreePair::takeFolder() {
  for (;;) {
    // Index 0 is the root (""), which this draw skips; it is also in `taken_` from the start.
    const std::string& folder = folders_[1 + rng_() % (folders_.size() - 1)];
    if (taken_.insert(folder).second) return folder;
  }
}

// Each round makes one change of every kind below, and each change that picks its own target draws
// a fresh file or folder.
void TreePair::mutate() {
  for (int round = 0; round < 4; round++) {
    // Content newer in the source.
    std::string f = takeFile();
    // 3000 characters exceeds every built file (under 2000), so the size differs as well as the
    // date.
    write(src(f), content(3000));
    setTime(src(f), Later);
    // Content newer in the destination.
    f = takeFile();
    // Recorded so the strategies that keep newer destination files can be excused for leaving it
    // different.
    write(dst(f), content(10));
    setTime(dst(f), Later);
    newerDestinationFiles.push_back(f);
    // Same dates, different sizes.
    f = takeFile();
    // 2500 characters with the date left at `T0`: only the size tells the two copies apart.
    write(dst(f), content(2500));
    setTime(dst(f), T0);
    // Mode, then owner, changed in the destination.
    f = takeFile();
    ASSERT_EQ(chmod(dst(f).c_str(), 0600), 0);
    f = takeFile();
    // Changing the owner to uid and gid 1 needs the privilege to chown.
    ASSERT_EQ(lchown(dst(f).c_str(), 1, 1), 0);
    // New in the source, with an attribute and an ACL.
    std::string folder = takeFolder();
    std::string added = folder + "/added" + std::to_string(round);
    write(src(added), content(700));
    ASSERT_EQ(setxattr(src(added).c_str(), "user.fresh", "yes", 3, 0), 0);
    runProgram({"setfacl", "-m", "u:daemon:rw", src(added)});
    // Only in the destination.
    write(dst(folder + "/stale" + std::to_string(round)), content(50));
    // A subtree only in the source, one only in the destination.
    std::string tree = folder + "/newtree" + std::to_string(round);
    makeFolder(src(tree));
    makeFolder(src(tree + "/inner"));
    write(src(tree + "/a"), content(100));
    write(src(tree + "/inner/b"), content(100));
    ASSERT_EQ(symlink("a", src(tree + "/inner/to-a").c_str()), 0);
    ASSERT_EQ(link(src(tree + "/a").c_str(), src(tree + "/inner/a-again").c_str()), 0);
    std::string old = folder + "/oldtree" + std::to_string(round);
    makeFolder(dst(old));
    makeFolder(dst(old + "/inner"));
    write(dst(old + "/x"), content(10));
    write(dst(old + "/inner/y"), content(10));
    // A folder whose mode changed in the source; folders newer on either side.
    ASSERT_EQ(chmod(src(takeFolder()).c_str(), 0700), 0);
    // Kept in `laterFolders_` because later writes into these folders would move their dates; they
    // are set to `Later` only after the final reset.
    laterFolders_.push_back(src(takeFolder()));
    std::string newer = takeFolder();
    laterFolders_.push_back(dst(newer));
    // A file that became a folder in the source, and one that became a folder in the
    // destination (empty in one round, with content in the other).
    f = takeFile();
    ASSERT_EQ(unlink(src(f).c_str()), 0);
    makeFolder(src(f));
    write(src(f + "/inside"), content(20));
    f = takeFile();
    ASSERT_EQ(unlink(dst(f).c_str()), 0);
    makeFolder(dst(f));
    // Odd rounds (1 and 3) fill the folder, so `filledFoldersForFiles` ends with two entries; even
    // rounds leave it empty.
    if (round % 2) {
      write(dst(f + "/inside"), content(20));
      filledFoldersForFiles.push_back(f);
    }
    // A link whose target changed.
    folder = takeFolder();
    ASSERT_EQ(unlink(src(folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink("file2.txt", src(folder + "/link").c_str()), 0);
    // The remains of an interrupted copy.
    write(dst(folder + "/" + tdm::makeTemporarySiblingName()), content(30));
    // One new file under three names.
    std::string first = takeFolder() + "/trio" + std::to_string(round);
    write(src(first), content(300));
    // Each extra name goes into a separately drawn folder.
    for (int i = 0; i < 2; i++) {
      std::string other = takeFolder() + "/trio" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_EQ(link(src(first).c_str(), src(other).c_str()), 0);
    }
  }
  // Writing into folders changed their dates: every folder is back at T0 but the newer ones.
  for (const char* side : {"source", "pristine"}) {
    // Folders only (`-type d`), on both sides, back to `T0` after all the writes above changed
    // their dates.
    runProgram(
        {"find", root_ / side, "-type", "d", "-exec", "touch", "-d", "@1600000000", "{}", "+"});
  }
  for (const std::string& folder : laterFolders_)
    setTime(folder, Later);
}

std::set<std::string> differences(const std::string& source, const std::string& destination,
                                  bool deleting) {
  // `-c` compares contents by checksum rather than by size and date; `--dry-run` changes nothing;
  // each output line is the itemized change code, a space, then the name.
  std::vector<std::string> args{
      "rsync", "-aHAX", "-c", "--itemize-changes", "--dry-run", "--out-format=%i %n"};
  if (deleting) args.push_back("--delete");
  args.push_back(source + "/");
  args.push_back(destination + "/");
  int status = -1;
  std::istringstream lines(programOutput(args, "", &status));
  std::set<std::string> paths;
  const std::string kCannotDelete = "cannot delete non-empty directory: ";
  for (std::string line; std::getline(lines, line);) {
    std::string path, change;
    // rsync reports a folder it cannot delete by this message alone, so the path is whatever
    // follows it.
    if (line.rfind(kCannotDelete, 0) == 0) {
      path = line.substr(kCannotDelete.size());
      change = "folder kept";
    } else {
      size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      // Skips the spaces between the change code and the name.
      path = line.substr(line.find_first_not_of(' ', space));
      change = line.substr(0, space);
    }
    // rsync ends folder names with "/"; dropping it matches the relative paths `TreePair` records.
    if (!path.empty() && path.back() == '/') path.pop_back();
    paths.insert(path + "  [" + change + "]");
  }
  // 23: some items could not be changed (the folders above).
  EXPECT_TRUE(status == 0 || status == 23) << status;
  return paths;
}

std::set<std::string> pathsOf(const std::set<std::string>& reported) {
  std::set<std::string> paths;
  // Cuts each "<path>  [<change>]" at its two-space bracket, leaving the path.
  for (const std::string& entry : reported)
    paths.insert(entry.substr(0, entry.find("  [")));
  return paths;
}

bool strategyDeletes(Strategy strategy) {
  return strategy == Strategy::BackupDeleting || strategy == Strategy::Clone;
}

// Backup gets the newer destination files and the filled folders; BackupDeleting only the newer
// files; CloneKeeping and Restore only the filled folders; Clone nothing.
std::set<std::string> keptByStrategy(const TreePair& pair, Strategy strategy) {
  std::set<std::string> kept;
  if (strategy == Strategy::Backup || strategy == Strategy::BackupDeleting) {
    kept.insert(pair.newerDestinationFiles.begin(), pair.newerDestinationFiles.end());
  }
  if (!strategyDeletes(strategy))
    kept.insert(pair.filledFoldersForFiles.begin(), pair.filledFoldersForFiles.end());
  return kept;
}

std::set<std::string> failuresOfStrategy(const TreePair& pair, Strategy strategy) {
  std::set<std::string> failures;
  // One entry per filled folder, two in all, for Backup, CloneKeeping and Restore; the deleting
  // strategies report none.
  if (!strategyDeletes(strategy)) {
    for (const std::string& folder : pair.filledFoldersForFiles)
      failures.insert("overwrite " + folder + "/ 10340");
  }
  return failures;
}

}  // namespace preflight_test
