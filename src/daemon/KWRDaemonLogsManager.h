// The execution logs: the engine reports the start of a run (message 4114), its entries (4115)
// and its end (4116); the manager keeps the record of the running script (KWRScriptExecution),
// saves it every 90 seconds and on request (4123), and at the end of the run, on a thread of
// its own, points the script at its log, saves the record, tells the user about a failed run,
// and prunes the script's old logs.
//
// Only the engine the daemon started, root, and the daemon's own user may report a run.
//
// Message handlers run on the main thread; the end-of-run work owns the record handed to it.
#ifndef TIDEMARK_DAEMON_KWRDAEMONLOGSMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONLOGSMANAGER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/KWRDaemonManager.h"
#include "platform/Timer.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/Value.h"

class KWRDaemonLogsManager : public KWRDaemonManager {
 public:
  static constexpr double kSaveInterval = 90.0;
  static constexpr int64_t kDefaultNumberOfLogsToKeep = 5;

  ~KWRDaemonLogsManager() override;

  // A new record for the script replaces the current one; the periodic save starts.
  std::shared_ptr<KWRScriptExecution> startScript(std::shared_ptr<KWRScript> script);
  void addLogEntry(tdm::Dictionary entry);
  void saveCurrentScriptExecution();
  // Ends the current record with the run's results and starts the end-of-run work. Nothing
  // happens without a current record.
  void stopScriptWithResults(const tdm::Dictionary& results);
  // For an engine that ended without reporting: the current record, or a new one for the
  // script when the engine never started one, ends with the results.
  void endRunOfScript(std::shared_ptr<KWRScript> script, const tdm::Dictionary& results);

  std::shared_ptr<KWRScriptExecution> currentExecution() const { return current_; }
  // How many records startScript has made so far.
  uint64_t startedRecords() const { return startedRecords_; }
  tdm::Array scriptEntriesForCurrentScriptExecutionStartingFromIndex(size_t index) const;

  // True while an end-of-run work (which may be sending a mail report) runs.
  static bool sendingEmail() { return sSendingEmail.load() > 0; }
  // Waits until every end-of-run work started so far has finished (tests, orderly exit).
  void waitForEndOfRunWork();

  // Deletes the oldest logs of the record's script in its logs folder until `keep` remain;
  // the record itself is never deleted. True when something was deleted.
  static bool pruneLogs(const KWRScriptExecution& record, int64_t keep);

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRDaemonLogsManager() = default;
  // True when the sender of the current request may report runs.
  bool senderMayReport() const;
  static void endOfRun(std::shared_ptr<KWRScriptExecution> record, tdm::Dictionary userSettings,
                       tdm::Dictionary results);

  std::shared_ptr<KWRScriptExecution> current_;
  uint64_t startedRecords_ = 0;
  std::shared_ptr<tdm::Timer> periodicallySaveTimer_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
  static inline std::atomic<int> sSendingEmail{0};
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONLOGSMANAGER_H_
