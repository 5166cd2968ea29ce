// The database a backup on a series of media carries on each of them (doc/destination-database
// .md): the tree of every item backed up, with the place of each file's data, and a property
// list naming the backup and its media. It is read from a medium's ".TDMCD.plist", or made empty
// for a new backup; the copy engine adds items as it writes their data and writes the file
// back onto each medium before completing it.
//
// As a file-system object the database is the file ".TDMCD.plist" in the engine's temporary
// folder, where it is assembled before it is copied onto the medium.
//
// The reader takes the file for what it is, outside input: anything that is not a well-formed
// database (cut short, wrong types, names that cannot be names in a folder, a part list or
// property list that does not parse) raises 2001 with {"Error": a reason}, never more.
//
// Used by one thread at a time.
#ifndef TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASE_H_
#define TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/Value.h"

class KWRReadOnlyDestinationDatabaseFile;
class KWRReadOnlyDestinationDatabaseFolder;
class KWRReadOnlyDestinationDatabaseItem;
class KWRScript;

class KWRReadOnlyDestinationDatabase : public KWRLocalFSObjectInfo {
 public:
  static constexpr const char* kFileName = ".TDMCD.plist";
  static constexpr const char* kDataFolderName = "Data";
  static constexpr const char* kBackupUUIDKey = "KWRBackupUUID";
  static constexpr const char* kMediasListKey = "KWRMediasList";
  static constexpr const char* kIsFinishedKey = "KWRIsFinished";
  static constexpr const char* kMediaNameKey = "KWRMediaName";
  static constexpr const char* kMediaNumberKey = "KWRMediaNumber";
  static constexpr const char* kMediaCreationDateKey = "KWRMediaCreationDate";
  // A database file larger than this is not one.
  static constexpr size_t kMaxFileBytes = 512u << 20;

  // realRoot: the destination the media are written through (may be null: taken from the
  // script controller when needed). databaseFile: the ".TDMCD.plist" of a medium to read, or
  // null for a new, empty database. Raises 2001 (unreadable) or 2063 (cannot be opened).
  KWRReadOnlyDestinationDatabase(KWRFSObjectInfo* realRoot, KWRFSObjectInfo* databaseFile);

  // Replaces the tree and property list by those of a database file's bytes. Raises 2001.
  void readFromBytes(std::string_view bytes);
  // The bytes of the database file. Raises 2063.
  std::string serialize();

  // A snapshot: the same roots, media and names, a new tree of new items.
  KWRReadOnlyDestinationDatabase* copy();

  // New references (null when absent).
  KWRReadOnlyDestinationDatabaseFolder* copyDatabaseRootItem();
  KWRFSObjectInfo* copyRealRoot();
  KWRFSObjectInfo* copyDataFolder();
  // The item at the same place below the root item as item is below the real root; null for
  // an item outside the real root or missing from the tree.
  KWRReadOnlyDestinationDatabaseItem* copyDatabaseItemForRealItem(KWRFSObjectInfo* item);
  // The item at a relative path ("a/b/c"; "" is the root); null when there is none.
  KWRReadOnlyDestinationDatabaseItem* copyItemAtPath(const std::string& path);

  const tdm::Dictionary& propertyList() const { return propertyList_; }
  std::string getBackupUUID() const;
  // The medium with the latest creation date (set when read from a file).
  const std::string& lastestUUID() const { return latestMedium_; }
  std::optional<tdm::Date> lastSaveDate() const { return lastSaveDate_; }
  void setLastSaveDate(tdm::Date date) { lastSaveDate_ = date; }
  bool isFinished() const;
  void setFinished(bool finished);
  // The medium's dictionary; null when it is not listed.
  tdm::Value copyInfosForMedia(const std::string& identifier) const;
  // The creation date of every medium, in the list's order.
  std::vector<tdm::Date> copyExecutionDates() const;
  // The script the backup was made by (".TDMBackupScript" beside the data folder).
  std::shared_ptr<KWRScript> copyScript();

  // Steps of writing media.
  void addBackupMedia(const std::string& identifier, const std::string& name, int number);
  // A name not used yet in the current medium's data folder: the name, else "name (2)", ...
  std::string copyProposedDataFolderItemForName(const std::string& name);
  void addFileFromWithDatabaseFile(KWRFSObjectInfo* source, const std::string& name,
                                   KWRObjectAction* action,
                                   KWRReadOnlyDestinationDatabaseFile* item,
                                   KWRFSObjectInfo** copy);
  void appendPartFromItemWithDatabaseFile(KWRFSObjectInfo* source, const std::string& name,
                                          uint64_t offset, uint64_t length, uint64_t rsrcForkSize,
                                          uint64_t dataForkSize, KWRObjectAction* action,
                                          KWRReadOnlyDestinationDatabaseFile* item);
  // Writes the database file into the temporary folder. Raises 2063.
  void writeDatabaseToDisk();
  void increaseToCopySize(uint64_t bytes) { plannedBytes_ += bytes; }
  uint64_t getExactFreeSpace();
  const std::string& currentMedium() const { return currentMedium_; }

  // Starts medium `number`: its data folder, an entry in the media list, a new tree for the
  // first medium of a run.
  void setMediaNuber(int number) override;
  // Writes the database onto the medium and completes the medium.
  void finishDestination() override;
  // An estimate of the database file's size, recomputed every so often.
  uint64_t size() override;
  uint64_t getFreeSpace() override;
  void optimizeCopySettings(bool isDestination) override;
  tdm::Url copyURL() const override;
  bool isDirectory() const override { return false; }
  std::optional<tdm::Date> copyCreationDate() override { return tdm::Date::now(); }
  std::optional<tdm::Date> copyModificationDate() override { return tdm::Date::now(); }

 protected:
  ~KWRReadOnlyDestinationDatabase() override;

 private:
  KWRObjectRef<KWRFSObjectInfo> realRootOrDestination();
  // Takes over the reference; the tree held before is taken apart.
  void replaceRoot(KWRReadOnlyDestinationDatabaseFolder* root);
  void readFile(KWRFSObjectInfo* databaseFile);
  void findLatestMedium();

  uint64_t sizeEstimate_ = 0;
  int32_t estimateCountdown_ = 0;
  std::string latestMedium_;
  tdm::Dictionary propertyList_;
  KWRReadOnlyDestinationDatabaseFolder* rootItem_ = nullptr;
  KWRObjectRef<KWRFSObjectInfo> realRoot_;
  KWRObjectRef<KWRFSObjectInfo> dataFolder_;
  uint64_t plannedBytes_ = 0;
  uint64_t mediumFreeSpace_ = 0;
  std::set<std::string> dataNames_;
  std::string currentMedium_;
  std::optional<tdm::Date> lastSaveDate_;
};

// Whether a property list read from a file has the keys and types of a database's.
bool KWRIsValidDatabasePropertyList(const tdm::Value& list, std::string* reason);

#endif  // TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASE_H_
