// Random changes on both sides of a synchronised pair, then a run with a fixed answer to every
// conflict, checked against what any correct synchronisation must do:
// - no content written on either side since the last run is lost, unless a conflict was
//   answered for the other side (then only the losing side's content may go);
// - content that both sides hold before the run is still on one side after it, unless a
//   conflict was answered against it;
// - when every conflict is answered, both sides are equal afterwards;
// - a further run changes nothing and asks again only what was left unresolved.
// Every content is unique, so "lost" means "nowhere on either side". TIDEMARK_SYNC_MODEL_CASES
// runs more seeds by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "PreflightTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRDBInfoLookup.h"
#include "engine/compare/KWRPreflightFSSync.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRErrorNumbers.h"

namespace preflight_test {
namespace {

using tdm::test::ScratchFolder;
namespace fs = std::filesystem;

class PolicyChannel : public PublishingChannel {
 public:
  int32_t handleConflict(KWRFSObjectInfo*, KWRFSObjectInfo*) override {
    questions++;
    return answer;
  }
  int32_t answer = KWRConflictLeaveAllUnresolved;
  int questions = 0;
};

struct Outcome {
  int status = 0;
  int questions = 0;
  int actions = 0;  // other than folder records and unresolved conflicts
};

Outcome synchronise(const std::string& left, const std::string& right, int32_t answer) {
  Outcome outcome;
  PreflightRun run;
  PolicyChannel channel;
  channel.answer = answer;
  run.controller.setChannel(&channel);
  using Ref = KWRObjectRef<KWRFSObjectInfo>;
  try {
    Ref leftRoot = Ref::adopt(new KWRLocalFSObjectInfo(left));
    Ref rightRoot = Ref::adopt(new KWRLocalFSObjectInfo(right));
    run.filters->registerRootDirectory(leftRoot.get());
    run.filters->registerRootDirectory(rightRoot.get());
    KWRPreflightFSSync preflight(run.context(), leftRoot.get(), rightRoot.get());
    try {
      outcome.status = preflight.run();
    } catch (...) {
      preflight.stopThreads();
      throw;
    }
    preflight.stopThreads();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr error(raw);
    outcome.status = error->getKWRErrorCode();
  }
  KWRDBInfoForgetCachedSyncDB();
  if (outcome.status == 0) {
    KWRCopyObject copy(run.context());
    copy.run();
  }
  KWRDBInfoForgetCachedSyncDB();
  for (KWRObjectAction* action : channel.published()) {
    KWRCopyObjectException* error = action->getError();
    if (action->getTypeId() == 6) continue;
    if (error != nullptr && error->getKWRErrorCode() == KWRErrors::kConflictUnresolved) continue;
    if (error != nullptr) {
      ADD_FAILURE() << "error " << error->getKWRErrorCode() << " in "
                    << tdm::Value(action->copyPropertyListValue()).debugString();
    }
    outcome.actions++;
  }
  outcome.questions = channel.questions;
  return outcome;
}

// Relative path -> "F <content> <mode>", "D" for folders; record files left out.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == ".KWSyncDB") continue;
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      items[relative] = "D";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st;
    stat(entry.path().c_str(), &st);
    items[relative] = "F " + content + " " + std::to_string(st.st_mode & 0777);
  }
  return items;
}

std::set<std::string> contents(const std::map<std::string, std::string>& tree) {
  std::set<std::string> found;
  for (const auto& [path, item] : tree) {
    if (item[0] == 'F') found.insert(item.substr(2, item.find(' ', 2) - 2));
  }
  return found;
}

// Changes a side the way people do. Every content written is new, and every write gets a later
// modification time than any before it (so that dates tell newer from older).
class Changer {
 public:
  Changer(std::mt19937* rng, int64_t* clock, int* serial)
      : rng_(rng), clock_(clock), serial_(serial) {}

  void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    *clock_ += 10;
    struct timespec times[2] = {{*clock_, 0}, {*clock_, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  std::string newContent() { return "c" + std::to_string((*serial_)++); }

  void change(const std::string& root, std::set<std::string>* fresh) {
    std::vector<std::string> files, folders{""};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == ".KWSyncDB") continue;
      std::string relative = fs::relative(entry.path(), root).string();
      (entry.is_directory() ? folders : files).push_back(relative);
    }
    auto pick = [&](const std::vector<std::string>& from) {
      return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(*rng_)];
    };
    auto name = [&](const char* prefix) {
      return prefix + std::to_string(std::uniform_int_distribution<int>(0, 4)(*rng_));
    };
    auto at = [&](const std::string& folder, const std::string& leaf) {
      return folder.empty() ? leaf : folder + "/" + leaf;
    };
    auto free = [&](const std::string& relative) { return !fs::exists(root + "/" + relative); };
    int op = std::uniform_int_distribution<int>(0, files.empty() ? 1 : 8)(*rng_);
    std::string target;
    switch (op) {
      case 0:  // create a file
        target = at(pick(folders), name("f"));
        if (!free(target)) return;
        write(root + "/" + target, newContent());
        break;
      case 1:  // make a folder with a file in it
        target = at(pick(folders), name("d"));
        if (!free(target)) return;
        fs::create_directory(root + "/" + target);
        write(root + "/" + target + "/in", newContent());
        target += "/in";
        break;
      case 2:  // edit
        target = pick(files);
        write(root + "/" + target, newContent());
        break;
      case 3: {  // change the mode only
        target = pick(files);
        fs::path path = root + "/" + target;
        auto perms = fs::status(path).permissions();
        fs::permissions(path, (perms & fs::perms::group_write) != fs::perms::none
                                  ? perms & ~fs::perms::group_write
                                  : perms | fs::perms::group_write);
        return;
      }
      case 4:  // delete a file
        fs::remove(root + "/" + pick(files));
        return;
      case 5:    // rename in place
      case 6: {  // move to another folder
        std::string from = pick(files);
        std::string folder = op == 5 ? fs::path(from).parent_path().string() : pick(folders);
        target = at(folder, name("f"));
        if (!free(target)) return;
        fs::rename(root + "/" + from, root + "/" + target);
        return;
      }
      case 7: {  // delete a folder with what it holds
        if (folders.size() < 2) return;
        std::string folder = pick(folders);
        if (!folder.empty()) fs::remove_all(root + "/" + folder);
        return;
      }
      case 8: {  // a file replaced by a folder of the same name
        target = pick(files);
        fs::remove(root + "/" + target);
        fs::create_directory(root + "/" + target);
        target += "/in";
        write(root + "/" + target, newContent());
        break;
      }
    }
    // What was written is new since the last run.
    std::ifstream in(root + "/" + target, std::ios::binary);
    fresh->insert(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

 private:
  std::mt19937* rng_;
  int64_t* clock_;
  int* serial_;
};

TEST(SyncModelTest, RandomChangesOnBothSidesLoseNothingAndConverge) {
  int cases = 36;
  if (const char* wanted = std::getenv("TIDEMARK_SYNC_MODEL_CASES")) cases = std::atoi(wanted);
  const int32_t policies[] = {KWRConflictSourceForAll, KWRConflictDestinationForAll,
                              KWRConflictLeaveAllUnresolved};
  for (int seed = 1; seed <= cases; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    int32_t policy = policies[seed % 3];
    ScratchFolder scratch;
    std::string left = scratch.folder("left"), right = scratch.folder("right");
    std::mt19937 rng(static_cast<unsigned>(seed));
    int64_t clock = 1700000000;
    int serial = 0;
    Changer changer(&rng, &clock, &serial);
    // A synchronised start: a small tree made on the left and carried over.
    for (const char* folder : {"d0", "d1", "d1/d2"})
      fs::create_directories(left + "/" + folder);
    for (const char* file : {"f0", "f1", "d0/f0", "d0/f2", "d1/f3", "d1/d2/f4"}) {
      changer.write(left + "/" + file, changer.newContent());
    }
    ASSERT_EQ(synchronise(left, right, policy).status, 0);
    ASSERT_EQ(snapshot(left), snapshot(right));
    clock += 1000;

    std::set<std::string> freshLeft, freshRight;
    int changes = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < changes; i++)
      changer.change(left, &freshLeft);
    changes = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < changes; i++)
      changer.change(right, &freshRight);
    auto leftBefore = snapshot(left), rightBefore = snapshot(right);
    std::set<std::string> onLeft = contents(leftBefore), onRight = contents(rightBefore);

    Outcome run = synchronise(left, right, policy);
    // An emptied side is refused, and then nothing may have changed.
    if (run.status == KWRErrors::kSideVanished) {
      EXPECT_TRUE(onLeft.empty() || onRight.empty());
      EXPECT_EQ(snapshot(left), leftBefore);
      EXPECT_EQ(snapshot(right), rightBefore);
      continue;
    }
    ASSERT_EQ(run.status, 0);
    auto leftAfter = snapshot(left), rightAfter = snapshot(right);
    std::set<std::string> afterLeft = contents(leftAfter), afterRight = contents(rightAfter);
    std::string trees = "\nleft before " + ::testing::PrintToString(leftBefore) +
                        "\nright before " + ::testing::PrintToString(rightBefore) +
                        "\nleft after " + ::testing::PrintToString(leftAfter) + "\nright after " +
                        ::testing::PrintToString(rightAfter);
    auto survives = [&](const std::string& content) {
      return afterLeft.count(content) || afterRight.count(content);
    };
    for (const std::string& content : freshLeft) {
      if (!onLeft.count(content)) continue;  // changed again or deleted on the left itself
      if (policy != KWRConflictDestinationForAll) {
        EXPECT_TRUE(survives(content)) << "left's " << content << " lost" << trees;
      }
    }
    for (const std::string& content : freshRight) {
      if (!onRight.count(content)) continue;
      if (policy != KWRConflictSourceForAll) {
        EXPECT_TRUE(survives(content)) << "right's " << content << " lost" << trees;
      }
    }
    // Content both sides held survives (a move on one side that could not be replayed, its name
    // being taken on the other, leaves it on that side only), unless a conflict was settled
    // against the name it was moved to.
    for (const std::string& content : onLeft) {
      if (onRight.count(content) && policy == KWRConflictLeaveAllUnresolved) {
        EXPECT_TRUE(survives(content)) << content << " was on both sides" << trees;
      }
    }
    if (policy != KWRConflictLeaveAllUnresolved) {
      EXPECT_EQ(leftAfter, rightAfter) << trees;
    }
    Outcome again = synchronise(left, right, policy);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.actions, 0) << trees;
    EXPECT_EQ(snapshot(left), leftAfter) << trees;
    EXPECT_EQ(snapshot(right), rightAfter) << trees;
    if (policy != KWRConflictLeaveAllUnresolved) {
      EXPECT_EQ(again.questions, 0) << trees;
    }
  }
}

// A pair synchronised once and then changed on both sides without conflicts, the same for the
// same seed: its files, new files on each side, edits, deletions of unchanged files, renames.
void buildChangedPair(const std::string& root, unsigned seed) {
  std::string left = root + "/left", right = root + "/right";
  fs::create_directories(left);
  fs::create_directories(right);
  std::mt19937 rng(seed);
  int64_t clock = 1700000000;
  int serial = 0;
  Changer changer(&rng, &clock, &serial);
  for (int folder = 0; folder < 4; folder++) {
    fs::create_directories(left + "/d" + std::to_string(folder));
    for (int file = 0; file < 15; file++) {
      changer.write(left + "/d" + std::to_string(folder) + "/f" + std::to_string(file),
                    changer.newContent() + std::string(2000, 'x'));
    }
  }
  ASSERT_EQ(synchronise(left, right, KWRConflictLeaveAllUnresolved).status, 0);
  clock += 1000;
  for (int i = 0; i < 12; i++) {
    // Left changes folders d0 and d1, right changes d2 and d3: nothing conflicts.
    bool onLeft = i % 2 == 0;
    std::string side = onLeft ? left : right;
    std::string folder = side + "/d" + std::to_string((onLeft ? 0 : 2) + (i / 2) % 2);
    std::string file = folder + "/f" + std::to_string(i);
    switch (i % 4) {
      case 0:
      case 1:
        changer.write(file, changer.newContent());
        break;
      case 2:
        fs::remove(file);
        break;
      case 3:
        fs::rename(file, folder + "/renamed" + std::to_string(i));
        break;
    }
    changer.write(folder + "/new" + std::to_string(i), changer.newContent());
  }
}

TEST(SyncModelTest, ARunKilledAnywhereEndsAsAnUninterruptedOneAfterTheNextRun) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchFolder scratch;
    std::string expected = scratch.folder("expected"), killed = scratch.folder("killed");
    buildChangedPair(expected, seed);
    buildChangedPair(killed, seed);
    if (HasFatalFailure()) return;
    ASSERT_EQ(
        synchronise(expected + "/left", expected + "/right", KWRConflictLeaveAllUnresolved).status,
        0);

    // The same run in a child process, killed after a random while (up to about the time a run
    // takes), then run again here.
    std::mt19937 rng(seed);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      synchronise(killed + "/left", killed + "/right", KWRConflictLeaveAllUnresolved);
      _exit(0);
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 60000)(rng));
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Outcome again = synchronise(killed + "/left", killed + "/right", KWRConflictLeaveAllUnresolved);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.questions, 0);
    EXPECT_EQ(snapshot(killed + "/left"), snapshot(expected + "/left"));
    EXPECT_EQ(snapshot(killed + "/right"), snapshot(expected + "/right"));
    EXPECT_EQ(snapshot(killed + "/left"), snapshot(killed + "/right"));
  }
}

}  // namespace
}  // namespace preflight_test
