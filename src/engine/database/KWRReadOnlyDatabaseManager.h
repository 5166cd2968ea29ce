// Keeps track of the backup databases on the mounted media (".TDMCD.plist" at a volume's root),
// finds the latest one of a backup, and makes the engine wait until the user inserts a medium
// that is needed. Databases are kept by the identifier of their latest medium; a medium that
// goes away stays known with the database read from it.
//
// Mounted volumes are looked at when the manager starts watching (startWatching) and then as
// the mount watcher reports them on the watching thread's loop.
//
// Thread-safety: the list of databases is guarded; waits run on the thread that asks.
#ifndef TIDEMARK_ENGINE_DATABASE_KWRREADONLYDATABASEMANAGER_H_
#define TIDEMARK_ENGINE_DATABASE_KWRREADONLYDATABASEMANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Mutex.h"
#include "support/Value.h"

class KWRReadOnlyDestinationDatabase;
class KWRScript;

namespace tdm {
class MountWatcher;
class RunLoop;
}  // namespace tdm

class KWRReadOnlyDatabaseManager {
 public:
  static inline KWRReadOnlyDatabaseManager* sSharedInstance = nullptr;

  KWRReadOnlyDatabaseManager();
  virtual ~KWRReadOnlyDatabaseManager();
  KWRReadOnlyDatabaseManager(const KWRReadOnlyDatabaseManager&) = delete;
  KWRReadOnlyDatabaseManager& operator=(const KWRReadOnlyDatabaseManager&) = delete;

  // Looks at every mounted volume, then follows mounts on loop.
  void startWatching(tdm::RunLoop& loop);
  // Reads the database at the root of a mounted volume, if it has one; a database that cannot
  // be read is logged and left out.
  void volumeAppeared(const std::string& mountPoint);
  // Stores a database under its latest medium (one more reference), replacing an earlier one.
  void appendDatabase(KWRReadOnlyDestinationDatabase* database);

  // New references, or null.
  KWRReadOnlyDestinationDatabase* copyDatabaseForUUID(const std::string& identifier);
  bool isDatabaseMountedForUUID(const std::string& identifier);
  KWRReadOnlyDestinationDatabase* copyDatabaseForDate(tdm::Date date);
  std::vector<tdm::Date> copyAvailableDates();
  // The one saved last; unfinished ones are left out when finishedOnly and the manager's flag
  // are both set.
  KWRReadOnlyDestinationDatabase* copyLatestMountedDatabase(bool finishedOnly);
  // The latest finished (while the flag is set) database whose backup script is script.
  KWRReadOnlyDestinationDatabase* databaseForScript(const KWRScript& script);
  void setFinishedOnly(bool finishedOnly);

  // Asks the user for the medium with that identifier and waits for it; true when its
  // database is mounted afterwards. Without a way to ask, answers at once.
  virtual bool waitForNewDatabaseWithUID(const std::string& mediaUUID);

 private:
  tdm::Mutex mutex_;
  std::map<std::string, KWRReadOnlyDestinationDatabase*> databases_ GUARDED_BY(mutex_);
  bool finishedOnly_ GUARDED_BY(mutex_) = true;
  std::unique_ptr<tdm::MountWatcher> watcher_;
};

#endif  // TIDEMARK_ENGINE_DATABASE_KWRREADONLYDATABASEMANAGER_H_
