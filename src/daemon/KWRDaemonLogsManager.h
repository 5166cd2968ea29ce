// The execution logs: the engine reports the start of a run (message 4114), its entries (4115)
// and its end (4116); the manager keeps the record of the running script (KWRScriptExecution),
// saves it every 90 seconds and on request (4123), and at the end of the run, on a thread of
// its own, points the script at its log, saves the record, tells the user about a failed run,
// prunes the script's old logs, adds the run to its owner's calendar and mails a report, as
// the owner's settings ask.
//
// Only the engine the daemon started, root, and the daemon's own user may report a run.
//
// Entries carry their place in the run's log: the manager takes only the one it expects next
// and answers where it stands (the next place, and how many entries are stored), so that the
// engine can send again whatever a daemon lost, such as a daemon killed during the run whose
// successor took the run over (adoptRecord). Records are written on a thread of their own,
// and a record keeps at most kMaxEntriesPerRecord entries.
//
// Message handlers run on the main thread; the end-of-run work owns the record handed to it.
#ifndef TIDEMARK_DAEMON_KWRDAEMONLOGSMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONLOGSMANAGER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/BackgroundQueue.h"
#include "daemon/KWRDaemonManager.h"
#include "platform/Timer.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/Value.h"

class KWRDaemonLogsManager : public KWRDaemonManager {
 public:
  static constexpr double kSaveInterval = 90.0;
  static constexpr int64_t kDefaultNumberOfLogsToKeep = 5;
  static constexpr size_t kMaxEntriesPerRecord = 1000000;
  // Largest Description file the daemon reads back.
  static constexpr uint64_t kMaxStoredRecordSize = 512u << 20;

  ~KWRDaemonLogsManager() override;

  // A new record for the script replaces the current one; the periodic save starts.
  std::shared_ptr<KWRScriptExecution> startScript(std::shared_ptr<KWRScript> script);
  // Makes a record (a new one, or one stored by a daemon before this one) the current record.
  void adoptRecord(std::shared_ptr<KWRScriptExecution> record);
  // Takes an entry; answers where the record stands (see KWRLogReplyEntriesKey), false when
  // there is no current record.
  tdm::Value addLogEntry(tdm::Dictionary entry);
  // Stores the current record (on the writer's thread).
  void saveCurrentScriptExecution();
  // Ends the current record with the run's results and starts the end-of-run work. False, and
  // nothing happens, without a current record.
  bool stopScriptWithResults(const tdm::Dictionary& results);
  // Called with each record that becomes current (the launcher notes where it is stored).
  void setRecordStartedObserver(std::function<void(const KWRScriptExecution&)> observer) {
    onRecordStarted_ = std::move(observer);
  }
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

  // A record as stored, read from its Description file through its bundle's descriptor (never
  // through a link); null when it cannot be read.
  static std::shared_ptr<KWRScriptExecution> readStoredRecord(const std::string& descriptionPath);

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
  void takeEntry(tdm::Dictionary entry);
  static void endOfRun(std::shared_ptr<KWRScriptExecution> record, tdm::Dictionary userSettings,
                       tdm::Dictionary results);
  // The run's event in its owner's calendar, and the mail report, as the owner's settings ask.
  static void addRunEvent(const KWRScriptExecution& record, uid_t owner);
  static void mailReport(const KWRScriptExecution& record, const tdm::Dictionary& userSettings);

  std::shared_ptr<KWRScriptExecution> current_;
  int64_t expectedEntry_ = 0;
  std::mutex savedMutex_;
  const KWRScriptExecution* savedRecord_ = nullptr;  // guarded by savedMutex_
  int64_t savedEntries_ = 0;                         // guarded by savedMutex_
  std::function<void(const KWRScriptExecution&)> onRecordStarted_;
  std::unique_ptr<BackgroundQueue> writer_;
  uint64_t startedRecords_ = 0;
  std::shared_ptr<tdm::Timer> periodicallySaveTimer_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
  static inline std::atomic<int> sSendingEmail{0};
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONLOGSMANAGER_H_
