// Reports a run to the daemon's execution logs: the start when it is created, one entry per
// finished action the owner's preferences select, and the end with the statistics (and the
// error of a failed run). Everything goes through the daemon communication manager; the engine
// writes no log file itself.
//
// Which actions are logged: failures always, successful deletions when the owner logs them,
// every successful action when the owner logs successful operations; actions disabled by the
// user or ignored by the filters (13000, 13001, 13002) only when the owner logs ignored files.
//
// Reports are handed over by a thread of their own, in order, so that a slow daemon never holds
// up the copy. Each entry carries its place in the log; an entry is kept until the daemon says
// it is safely stored, so that a daemon that ends (or is killed) during the run and the one that
// takes the run over get the whole log: what the daemon lost is sent again, and a daemon that
// has no record of the run at all gets its start again. The end of the run waits (up to
// Options::deliveryWait) until a daemon has taken everything.
//
// logAction is called on the copy thread; the end is written on the worker thread.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/Value.h"

class KWRCopyObjectException;
class KWRDaemonCommunicationManager;
class KWRObjectAction;
class KWRScript;

class KWRUtilLogsManager {
 public:
  static inline KWRUtilLogsManager* sSharedInstance = nullptr;

  struct Options {
    // How long the end of the run waits for a daemon to take the log.
    double deliveryWait = 300;
    // How long to wait before trying an unreachable daemon again.
    double retryDelay = 1;
    // Entries kept for a daemon that does not take them; the oldest go past this.
    size_t maxKeptEntries = 200000;
  };

  // Sends the start of the run and reads the owner's logging preferences. The manager must
  // outlive this object. Sets sSharedInstance.
  KWRUtilLogsManager(std::shared_ptr<KWRScript> script, KWRDaemonCommunicationManager& daemon,
                     Options options);
  KWRUtilLogsManager(std::shared_ptr<KWRScript> script, KWRDaemonCommunicationManager& daemon);
  explicit KWRUtilLogsManager(std::shared_ptr<KWRScript> script);
  virtual ~KWRUtilLogsManager();
  KWRUtilLogsManager(const KWRUtilLogsManager&) = delete;
  KWRUtilLogsManager& operator=(const KWRUtilLogsManager&) = delete;

  virtual void logAction(KWRObjectAction* action);
  // A dry run: logs an action the run would perform, whatever the owner's preferences, since
  // listing them is the whole point of the run.
  virtual void logPlannedAction(KWRObjectAction* action);
  // Marks the end of the run as a dry run's, with what a real run would have asked or refused
  // (archived errors: a mass deletion, too little space...).
  void setDryRun(tdm::Array warnings);
  virtual void writeSuccssfullResults();
  virtual void writeExceptionResults(const KWRCopyObjectException& exception);

  // The end of the run as it is sent: the statistics, "filtersInfo", "daemonInfo" and, for a
  // failed run, "Error" (an archived error).
  tdm::Dictionary copyEndDictionary(const KWRCopyObjectException* exception) const;

 protected:
  // A logs manager that reports nothing, for parts that stand in for it in tests.
  KWRUtilLogsManager();

 private:
  // Queues the run's end and waits until a daemon has taken the whole log.
  void endRun(tdm::Dictionary results);
  void deliveryLoop();
  bool hasWorkLocked() const;
  void addEntry(KWRObjectAction* action);
  // One step of delivery (the start, the next entry, or the end); false when the daemon could
  // not be reached.
  bool deliverOne(std::unique_lock<std::mutex>& lock);

  KWRDaemonCommunicationManager* daemon_ = nullptr;
  Options options_;
  std::shared_ptr<KWRScript> script_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;              // the daemon keeps a record of this run
  std::deque<tdm::Dictionary> kept_;  // entries from index keptFrom_ on
  uint64_t keptFrom_ = 0;
  uint64_t nextToSend_ = 0;
  uint64_t produced_ = 0;
  bool resumeNext_ = false;  // the next entry follows entries lost for good
  std::optional<tdm::Dictionary> end_;
  bool endTaken_ = false;
  bool stopping_ = false;
  std::thread thread_;
  bool logSuccessfulOperations_ = false;
  bool logSuccessfulDeletions_ = false;
  bool logIgnoredFiles_ = false;
  bool dryRun_ = false;
  tdm::Array dryRunWarnings_;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_
