// A hostile tree backed up by each strategy through the real daemon and engine onto ext4, tmpfs
// and btrfs, twice, with changes of content, extended attributes only, ACL only, mode only,
// owner only and folder membership in between. After each run rsync must find nothing to
// change, and the second run must leave the items that did not change where they were. A
// strategy that does not delete keeps a folder whose source became a link, and says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/HostileTree.h"
#include "common/PrivateDaemon.h"
#include "common/RsyncOracle.h"
#include "common/RunProgram.h"
#include "common/ScratchFolder.h"
#include "common/TestUsers.h"
#include "support/Archive.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/Url.h"

namespace tdm {
namespace {

namespace fs = std::filesystem;
using test::rsyncDifferences;

// Faults still being mended. An entry either leaves its case out of the tree (`differs` null: the
// fault fails the run or spoils the whole case) or lets rsync report one kind of difference in
// the case (`differs`: a pattern of rsync's itemized line), so that everything else the case
// holds stays checked. `on` names the destination file system where the fault shows (null: all
// of them). Delete an entry once its fault is mended.
struct KnownFault {
  const char* caseName;
  const char* on;
  const char* differs;
  const char* reason;
};
const std::vector<KnownFault> kKnownFaults = {};

struct Strategy {
  const char* name;
  std::vector<std::string> flags;
  bool deletes;
};
const Strategy kStrategies[] = {
    {"plain", {}, false},
    {"mirror", {"--mirror"}, true},
    {"overwrite", {"--overwrite"}, false},
    {"mirror-overwrite", {"--mirror", "--overwrite"}, true},
};

// Cases only root can make: items of other owners, device nodes, and a file its owner may not
// read (which a user's run reports instead of copying).
const char* const kRootOnlyCases[] = {"foreign-owner", "device", "change-owner", "mode-000"};

// The mass-deletion question is not what this test is about, and nobody would answer it.
constexpr int kMassDeletionQuestion = 30000;

// Whoever mends a fault checks its case despite the table: TIDEMARK_HOSTILE_CHECK names the
// cases, separated by commas, or "all".
bool checkedAnyway(const std::string& caseName) {
  const char* names = getenv("TIDEMARK_HOSTILE_CHECK");
  if (names == nullptr) return false;
  std::string list = std::string(",") + names + ",";
  return list == ",all," || list.find("," + caseName + ",") != std::string::npos;
}

bool showsOn(const KnownFault& fault, const std::string& destination) {
  return !checkedAnyway(fault.caseName) && (fault.on == nullptr || destination == fault.on);
}

std::set<std::string> casesLeftOut(const std::string& destination) {
  std::set<std::string> out;
  for (const KnownFault& fault : kKnownFaults) {
    if (fault.differs == nullptr && showsOn(fault, destination)) out.insert(fault.caseName);
  }
  return out;
}

// The first lines of a listing, each cut short: long names make for long lines.
std::string excerpt(const std::string& listing) {
  std::istringstream lines(listing);
  std::string shown;
  int count = 0;
  for (std::string line; std::getline(lines, line); count++) {
    if (count < 30) shown += (line.size() > 160 ? line.substr(0, 160) + "..." : line) + "\n";
  }
  if (count > 30) shown += "... " + std::to_string(count - 30) + " more lines\n";
  return shown;
}

// The case an rsync line names ("" for a remark); the root folder itself shows as ".".
std::string caseOfLine(const std::string& line) {
  // "YXcstpoguax name" or "*deleting   name"; anything else is a remark.
  if (line.size() < 13 || line[11] != ' ') return "";
  std::string path = line.substr(line.find_first_not_of(' ', 11));
  return path == "./" ? "." : test::HostileTree::caseOf(path);
}

std::set<std::string> casesIn(const std::string& listing) {
  std::set<std::string> cases;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (std::string name = caseOfLine(line); !name.empty()) cases.insert(name);
  }
  return cases;
}

// Known faults that explained a difference in this process: one that never does may be mended.
std::set<const KnownFault*> gFaultsSeen;

// The listing without the lines a known fault explains.
std::string unexplained(const std::string& listing, const std::string& destination) {
  std::istringstream lines(listing);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    bool explained = false;
    for (const KnownFault& fault : kKnownFaults) {
      if (fault.differs != nullptr && showsOn(fault, destination) &&
          caseOfLine(line) == fault.caseName &&
          std::regex_search(line, std::regex(fault.differs))) {
        gFaultsSeen.insert(&fault);
        explained = true;
      }
    }
    if (!explained) kept += line + "\n";
  }
  return kept;
}

// Inode of every item below root, by relative path.
std::map<std::string, ino_t> inodes(const std::string& root) {
  std::map<std::string, ino_t> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0)
      found[it->path().string().substr(root.size() + 1)] = st.st_ino;
  }
  return found;
}

// Items of unchanged cases that the second run replaced (a new inode) or removed.
std::vector<std::string> churned(const std::map<std::string, ino_t>& before,
                                 const std::map<std::string, ino_t>& after) {
  std::vector<std::string> replaced;
  for (const auto& [path, inode] : before) {
    if (test::HostileTree::changes(test::HostileTree::caseOf(path))) continue;
    auto it = after.find(path);
    if (it == after.end() || it->second != inode) replaced.push_back(path);
  }
  return replaced;
}

// The error that ended a run, from its log (`tidemark run` shows the errors of items).
std::string fatalError(const std::string& script) {
  auto stored = KWRScript::scriptWithURL(Url::fileURL(script));
  if (!stored || stored->lastExecutionURL().empty()) return "no log";
  auto log = KWRScriptExecution::executionWithURL(stored->lastExecutionURL());
  if (!log) return "no log";
  std::string text;
  if (auto fatal = log->fatalError()) text += "fatal: " + encodeObject(*fatal).debugString() + "\n";
  return text;
}

class HostileTreeTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void TearDownTestSuite() {
    for (const KnownFault& fault : kKnownFaults) {
      if (!checkedAnyway(fault.caseName) && fault.differs != nullptr &&
          gFaultsSeen.count(&fault) == 0) {
        std::cout << "The known fault of case " << fault.caseName
                  << " did not show here; if it never does, delete its entry.\n";
      }
    }
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (owners, device nodes, mounts)";
    ASSERT_TRUE(daemon_.ready()) << daemon_.log();
  }

  // The destination file system, mounted at a folder of the scratch folder.
  bool mountDestination(const std::string& type) {
    folder_.folder("destination");
    if (type == "tmpfs") return folder_.mount("destination", "tmpfs", "tmpfs", "size=64m");
    // Image files are sparse: only what the file system writes costs disk.
    std::string image = folder_.file(type + ".img");
    if (truncate(image.c_str(), type == "btrfs" ? 128 << 20 : 64 << 20) != 0) return false;
    std::vector<std::string> mkfs =
        type == "btrfs"
            ? std::vector<std::string>{"/usr/bin/mkfs.btrfs", "-q", "-f", image}
            : std::vector<std::string>{"/usr/sbin/mkfs.ext4", "-q", "-F", "-b", "4096", image};
    if (type == "btrfs" && !fs::exists(mkfs[0])) mkfs[0] = "/usr/sbin/mkfs.btrfs";
    if (test::runProgram(mkfs) != 0) return false;
    return folder_.mount("destination", type, image, "loop");
  }

  std::string newScript(const Strategy& strategy, const std::string& source,
                        const std::string& destination) {
    std::string file = folder_ / (std::string(strategy.name) + ".kwzscript");
    std::vector<std::string> args = {"script",   "new",         "--kind", "backup",
                                     "--source", source,        "--dest", destination,
                                     "--name",   strategy.name, "-o",     file};
    args.insert(args.end(), strategy.flags.begin(), strategy.flags.end());
    auto made = test::runProgram(test::builtProgram("bin/tidemark"), args);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    auto stored = KWRScript::scriptWithURL(Url::fileURL(file));
    EXPECT_NE(stored, nullptr);
    if (stored) {
      stored->setIgnoredErrorCodesIndexes({kMassDeletionQuestion});
      EXPECT_TRUE(stored->synchronize());
    }
    return file;
  }

  // Runs the script and checks the copy; false when the run itself failed. The items kept are
  // folders a strategy that does not delete cannot replace: each must be reported, and only
  // they.
  bool runAndCheck(const std::string& script, const test::HostileTree& tree,
                   const std::string& copy, const Strategy& strategy,
                   const std::string& destinationType, const char* which,
                   const std::vector<std::string>& kept = {}) {
    auto run = test::runProgram(test::builtProgram("bin/tidemark"), {"run", script});
    std::string shown = excerpt(run.out + run.err + fatalError(script));
    EXPECT_EQ(run.status, kept.empty() ? 0 : 1) << which << " run\n" << shown;
    if (!kept.empty()) {
      auto log = KWRScriptExecution::executionWithURL(
          KWRScript::scriptWithURL(Url::fileURL(script))->lastExecutionURL());
      EXPECT_EQ(log ? log->numberOfErrors() : -1, static_cast<int64_t>(kept.size())) << shown;
      for (const std::string& path : kept) {
        size_t at = run.out.find("/" + path + "\n");
        EXPECT_NE(at, std::string::npos) << path << " not reported\n" << shown;
        EXPECT_EQ(run.out.find("    Error 10340", at), at + path.size() + 2) << shown;
      }
    } else if (run.status != 0) {
      return false;
    }
    std::string differences =
        unexplained(rsyncDifferences(tree.root(), copy, strategy.deletes, kept), destinationType);
    EXPECT_TRUE(differences.empty()) << which << " run: rsync finds differences in "
                                     << ::testing::PrintToString(casesIn(differences)) << "\n"
                                     << excerpt(differences);
    return true;
  }

  // Each strategy, twice, onto the destination mounted with the file system named. A user's
  // run has the user own the trees and the script: only the cases a user can make are built.
  void checkEachStrategy(const std::string& type, const std::optional<test::TestUser>& user) {
    std::set<std::string> leftOut = casesLeftOut(type);
    if (user) {
      leftOut.insert(std::begin(kRootOnlyCases), std::end(kRootOnlyCases));
      ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
      ASSERT_EQ(chmod((folder_ / "destination").c_str(), 0755), 0);
    }
    for (const Strategy& strategy : kStrategies) {
      SCOPED_TRACE(std::string(strategy.name) + " onto " + type + (user ? " by a user" : ""));
      std::string base = folder_.folder(strategy.name);
      test::HostileTree tree(base + "/source", leftOut);
      std::string destination = folder_.folder("destination/" + std::string(strategy.name));
      std::string copy = destination + "/source";
      std::string script = newScript(strategy, tree.root(), destination);
      // The run takes the document's owner for its user.
      std::string owner = user ? std::to_string(user->uid) + ":" + std::to_string(user->gid) : "";
      if (user) {
        auto stored = KWRScript::scriptWithURL(Url::fileURL(script));
        ASSERT_NE(stored, nullptr);
        stored->setUid(user->uid);
        stored->setRunAsRoot(false);
        ASSERT_TRUE(stored->synchronize());
        ASSERT_EQ(test::runProgram({"/bin/chown", "-hR", owner, base, destination, script}), 0);
      }

      if (!runAndCheck(script, tree, copy, strategy, type, "first")) continue;
      auto before = inodes(copy);
      tree.change();
      if (user) {
        ASSERT_EQ(test::runProgram({"/bin/chown", "-hR", owner, tree.root()}), 0);
      }
      runAndCheck(script, tree, copy, strategy, type, "second",
                  strategy.deletes ? std::vector<std::string>{} : tree.keptWithoutDeleting());
      EXPECT_EQ(churned(before, inodes(copy)), std::vector<std::string>{})
          << "unchanged items replaced by the second run";
    }
  }

  test::PrivateDaemon daemon_;
  test::ScratchFolder folder_;
};

TEST_P(HostileTreeTest, EachStrategyLeavesNothingForRsyncToChange) {
  const std::string type = GetParam();
  if (!mountDestination(type)) GTEST_SKIP() << "cannot mount " << type << " here";
  checkEachStrategy(type, std::nullopt);
}

// The same tree, less what only root can make, owned by a user whose run it is: access lists,
// attributes, pipes and sockets are theirs to copy. One file system is enough here.
TEST_F(HostileTreeTest, AUsersRunLeavesNothingForRsyncToChange) {
  std::optional<test::TestUser> user = test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  if (!mountDestination("ext4")) GTEST_SKIP() << "cannot mount ext4 here";
  checkEachStrategy("ext4", user);
}

INSTANTIATE_TEST_SUITE_P(Destinations, HostileTreeTest, ::testing::Values("ext4", "tmpfs", "btrfs"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tdm
