// Reports a run to the daemon's execution logs: the start when it is created, one entry per
// finished action the owner's preferences select, and the end with the statistics (and the
// error of a failed run). Everything goes through the daemon communication manager; the engine
// writes no log file itself.
//
// Which actions are logged: failures always, successful deletions when the owner logs them,
// every successful action when the owner logs successful operations; actions disabled by the
// user or ignored by the filters (13000, 13001, 13002) only when the owner logs ignored files.
//
// logAction is called on the copy thread; the end is written on the worker thread.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_

#include <memory>

#include "support/Value.h"

class KWRCopyObjectException;
class KWRDaemonCommunicationManager;
class KWRObjectAction;
class KWRScript;

class KWRUtilLogsManager {
 public:
  static inline KWRUtilLogsManager* sSharedInstance = nullptr;

  // Sends the start of the run and reads the owner's logging preferences. The manager must
  // outlive this object. Sets sSharedInstance.
  KWRUtilLogsManager(std::shared_ptr<KWRScript> script, KWRDaemonCommunicationManager& daemon);
  explicit KWRUtilLogsManager(std::shared_ptr<KWRScript> script);
  virtual ~KWRUtilLogsManager();
  KWRUtilLogsManager(const KWRUtilLogsManager&) = delete;
  KWRUtilLogsManager& operator=(const KWRUtilLogsManager&) = delete;

  virtual void logAction(KWRObjectAction* action);
  virtual void writeSuccssfullResults();
  virtual void writeExceptionResults(const KWRCopyObjectException& exception);

  // The end of the run as it is sent: the statistics, "filtersInfo", "daemonInfo" and, for a
  // failed run, "Error" (an archived error).
  tdm::Dictionary copyEndDictionary(const KWRCopyObjectException* exception) const;

 protected:
  // A logs manager that reports nothing, for parts that stand in for it in tests.
  KWRUtilLogsManager();

 private:
  KWRDaemonCommunicationManager* daemon_ = nullptr;
  bool logSuccessfulOperations_ = false;
  bool logSuccessfulDeletions_ = false;
  bool logIgnoredFiles_ = false;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_
