// A generated pair of trees that differ in every way the strategies tell apart, compared by each
// strategy; the actions, run by the copy engine, must leave a destination that rsync finds equal
// to the source, apart from the destination items the strategy keeps on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PreflightTestParts.h"
#include "TreePair.h"
#include "common/ProgramOutput.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "platform/TemporarySibling.h"

namespace preflight_test {
namespace {

using tdm::test::programOutput;
using tdm::test::runProgram;
using tdm::test::ScratchFolder;

TEST(PreflightTreeTest, EachStrategyLeavesTheDestinationEqualToTheSourceButWhatItKeeps) {
  TreePair pair;
  ASSERT_GE(pair.items, 2000);
  for (Strategy strategy : kStrategies) {
    SCOPED_TRACE(strategyName(strategy));
    std::string destination = pair.root() / (std::string("destination-") + strategyName(strategy));
    ASSERT_EQ(runProgram({"rsync", "-aHAX", pair.pristine() + "/", destination}), 0);
    bool deleting = strategyDeletes(strategy);
    std::set<std::string> failed;
    {
      PreflightRun run;
      ASSERT_EQ(run.compare(strategy, pair.source(), destination), 0);
      run.execute();
      for (KWRObjectAction* action : run.publishedActions()) {
        KWRCopyObjectException* error = action->getError();
        if (error == nullptr) continue;
        std::string right = action->copyPropertyListValue().get("rightURL").asString();
        failed.insert(describe(action) + " " +
                      right.substr(right.find(destination) + destination.size() + 1) + " " +
                      std::to_string(error->getKWRErrorCode()));
      }
    }
    std::set<std::string> kept = keptByStrategy(pair, strategy);
    std::set<std::string> expectedFailures = failuresOfStrategy(pair, strategy);
    EXPECT_EQ(failed, expectedFailures);
    // The remains of interrupted copies are gone whatever the strategy keeps.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination)) {
      EXPECT_FALSE(KWRLocalFSObjectInfo::isTemporaryItemName(entry.path().filename().string()))
          << entry.path();
    }
    std::set<std::string> reported = differences(pair.source(), destination, deleting);
    EXPECT_EQ(pathsOf(reported), kept) << [&] {
      std::string all;
      for (const std::string& entry : reported)
        all += entry + "\n";
      return all;
    }();
  }
}

}  // namespace
}  // namespace preflight_test
