// Keeps track of the backup databases on the discs that are mounted and makes the engine wait
// until the user inserts a disc that is needed. This header declares what the copy engine
// calls.
#ifndef TIDEMARK_ENGINE_DATABASE_KWRREADONLYDATABASEMANAGER_H_
#define TIDEMARK_ENGINE_DATABASE_KWRREADONLYDATABASEMANAGER_H_

#include <string>

class KWRReadOnlyDatabaseManager {
 public:
  static inline KWRReadOnlyDatabaseManager* sSharedInstance = nullptr;

  virtual ~KWRReadOnlyDatabaseManager() = default;

  // Asks the user for the disc with that identifier and waits for it; true when its database
  // is mounted afterwards.
  virtual bool waitForNewDatabaseWithUID(const std::string& mediaUUID) = 0;
};

#endif  // TIDEMARK_ENGINE_DATABASE_KWRREADONLYDATABASEMANAGER_H_
