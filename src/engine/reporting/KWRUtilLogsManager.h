// Reports a run to the daemon's execution logs: start, one entry per finished action the
// owner's preferences select, and the end with the statistics (and the error of a failed run).
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_

class KWRCopyObjectException;
class KWRObjectAction;

class KWRUtilLogsManager {
 public:
  static inline KWRUtilLogsManager* sSharedInstance = nullptr;

  virtual ~KWRUtilLogsManager() = default;
  virtual void logAction(KWRObjectAction* action) = 0;
  virtual void writeSuccssfullResults() = 0;
  virtual void writeExceptionResults(const KWRCopyObjectException& exception) = 0;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILLOGSMANAGER_H_
