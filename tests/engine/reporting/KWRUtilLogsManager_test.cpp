/*
 * Checks which entries the logs manager sends to a fake daemon, and what the end-of-run message
 * carries. Each test has the daemon answer the preferences request with flags keyed by the script
 * owner's uid. The communication manager trusts servers run by root or by the current user. The
 * daemon records every request, and the tests read those records back.
 */
#include "engine/reporting/KWRUtilLogsManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../actions/ActionTestParts.h"
#include "common/FakeDaemon.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRScript.h"

namespace {

using tdm::test::FakeDaemon;

// An action of a chosen kind, a deletion or not, with an error number or none.
class KindProbe : public actions_test::ProbeAction {
 public:
  // An error number of 0 leaves the probe without an error, so it takes the path of a successful
  // action.
  KindProbe(int kind, bool deletion, int error = 0) : kind_(kind), deletion_(deletion) {
    if (error != 0) setError(new KWRCopyObjectException(error));
  }
  int getTypeId() override { return kind_; }
  bool isDelete() override { return deletion_; }

 private:
  int kind_;
  bool deletion_;
};

struct Preferences {
  bool successes;
  bool deletions;
  bool ignoredFiles;
};

class LogsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = actions_test::savedBackupScript(folder_.path());
    ASSERT_TRUE(script_);
  }
  std::unique_ptr<KWRDaemonCommunicationManager> makeManager() {
    tdm::MessagePortClient::Options options;
    options.trustedServerUids = {0, geteuid()};
    auto manager = std::make_unique<KWRDaemonCommunicationManager>(options);
    manager->setTimeouts(5, 5);
    return manager;
  }
  // The flags sit under users, then the script's uid as a string, so they are the ones that apply
  // to the script's owner.
  std::map<uint32_t, tdm::Value> replies(Preferences p) {
    tdm::Dictionary record{{"logSuccessfullOperations", p.successes},
                           {"logSuccessfullDeleteOperations", p.deletions},
                           {"logIgnoredFiles", p.ignoredFiles}};
    return {{KWRDaemonMessagePreferences,
             tdm::Value(tdm::Dictionary{
                 {"users", tdm::Dictionary{{std::to_string(script_->uid()), record}}}})}};
  }

  tdm::test::TempRoot root_;
  tdm::test::ScratchFolder folder_;
  std::shared_ptr<KWRScript> script_;
  KWRUtilStatistics statistics_;
};

TEST_F(LogsManagerTest, TheOwnersPreferencesChooseTheEntries) {
  // Actions: a copy, a deletion, a failure, an ignored file (13001).
  const struct {
    Preferences preferences;
    std::vector<int> logged;  // indexes of the actions that reach the log
  } cases[] = {
      {{false, false, false}, {2}},       {{false, true, false}, {1, 2}},
      {{true, false, false}, {0, 1, 2}},  {{false, false, true}, {2, 3}},
      {{true, true, true}, {0, 1, 2, 3}},
  };
  // A trace of the second case: with deletions on and the rest off, the deletion (kind 1) and the
  // failure (kind 2) are logged, giving {1, 2}. The failure is logged under every set of
  // preferences.
  for (const auto& c : cases) {
    FakeDaemon daemon(replies(c.preferences));
    auto manager = makeManager();
    KindProbe copy(0, false), deletion(1, true), failure(2, false, 10000), ignored(3, false, 13001);
    {
      // logs lives only inside this block, so it is destroyed before the daemon's requests are
      // inspected.
      KWRUtilLogsManager logs(script_, *manager);
      for (KWRObjectAction* action : {&copy, &deletion, &failure, &ignored})
        logs.logAction(action);
      logs.writeSuccssfullResults();
    }
    std::vector<int> logged;
    std::vector<uint32_t> order;
    for (const auto& request : daemon.requests()) {
      if (request.identifier == KWRDaemonMessageAddLogEntry) {
        // Each probe's kind equals its index in the action list, so the logged kinds name the
        // actions that reached the log. Only kinds 2 and 3 (the failure and the ignored file)
        // carry an error key.
        logged.push_back(static_cast<int>(request.argument[KWRLogEntryKindKey].asInt()));
        EXPECT_EQ(request.argument.has(KWRLogEntryErrorKey), logged.back() >= 2);
      } else {
        // All other requests are kept in order, to check that the start and the end frame the
        // entries.
        order.push_back(request.identifier);
      }
    }
    EXPECT_EQ(logged, c.logged) << c.preferences.successes << c.preferences.deletions
                                << c.preferences.ignoredFiles;
    // The start comes first and the end last.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.front(), static_cast<uint32_t>(KWRDaemonMessageStartScript));
    EXPECT_EQ(order.back(), static_cast<uint32_t>(KWRDaemonMessageStopScriptWithResults));
  }
}

TEST_F(LogsManagerTest, TheEndCarriesStatisticsFiltersAndTheErrorOfAFailedRun) {
  FakeDaemon daemon(replies({false, false, false}));
  auto manager = makeManager();
  KWRUtilLogsManager logs(script_, *manager);
  // A failed run sends exactly one end message, carrying the action count, the filter and daemon
  // dictionaries, and the error, which decodes back to a KWRError with code 5000.
  logs.writeExceptionResults(KWRCopyObjectException(5000));
  auto ends = daemon.requestsWithIdentifier(KWRDaemonMessageStopScriptWithResults);
  ASSERT_EQ(ends.size(), 1u);
  const tdm::Value& end = ends[0].argument;
  EXPECT_TRUE(end.has("numberOfActions"));
  EXPECT_TRUE(end["filtersInfo"].isDictionary());
  EXPECT_TRUE(end["daemonInfo"].isDictionary());
  auto error = tdm::decodeObjectAs<KWRError>(end["Error"]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 5000);
}

}  // namespace
