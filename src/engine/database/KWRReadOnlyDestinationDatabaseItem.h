// One item of a destination database's tree (doc/destination-database.md): a folder or a file
// with the catalog information it had when it was backed up. Items stand for what a backup
// holds on media that may not be in the drive: they have no URL of their own, and a file finds
// its data through the database manager.
//
// An item borrows its database: the database owns its tree, and whoever keeps an item beyond
// the tree keeps the database too. (Items holding their database would make the two keep each
// other alive for ever.)
#ifndef TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEITEM_H_
#define TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEITEM_H_

#include <string>

#include "engine/database/KWRDatabaseCatalogRecord.h"
#include "engine/fs/KWRFSObjectInfo.h"

class KWRDatabaseInput;
class KWRDatabaseOutput;
class KWRReadOnlyDestinationDatabase;

class KWRReadOnlyDestinationDatabaseItem : public KWRFSObjectInfo {
 public:
  // A new item: its record all zero, the exists flag clear.
  KWRReadOnlyDestinationDatabaseItem(KWRReadOnlyDestinationDatabase* database, std::string name,
                                     KWRFSObjectInfo* parent);

  KWRReadOnlyDestinationDatabase* database() const { return database_; }
  const KWRDatabaseCatalogRecord& record() const { return record_; }
  void setRecord(const KWRDatabaseCatalogRecord& record) { record_ = record; }

  // An upper bound of the size of the item's record (with its descendants).
  virtual size_t serializedSize() = 0;
  // Appends the item's record (with its descendants) to out.
  virtual void serializeToStream(KWRDatabaseOutput& out) = 0;
  // A new item of another database (or of this one), with the same name, record and places of
  // data; a folder copies its descendants.
  virtual KWRReadOnlyDestinationDatabaseItem* copyForDatabase(
      KWRReadOnlyDestinationDatabase* database, KWRFSObjectInfo* parent) = 0;

  int getTypeID() const override { return kKWRTypeDatabaseItem; }
  bool isDirectory() const override { return false; }
  void refreshInfo() override {}
  void resetDates(KWRObjectAction*) override {}
  tdm::Url copyURL() const override { return tdm::Url(); }
  uint64_t size() override { return 0; }
  std::optional<tdm::Date> copyCreationDate() override;
  std::optional<tdm::Date> copyModificationDate() override;
  bool isEqualTo(KWRFSObjectInfo* other) override;
  // The record becomes the local source's.
  void copyAttributesFrom(KWRFSObjectInfo* source, KWRObjectAction* action) override;
  // Writes the stored record onto a local item (dates, owner and group, mode, Finder
  // information). Nothing for a record that was never filled. Raises 10000 for a destination
  // that is not local, 10200 when the record cannot be written.
  void copyAttributesTo(KWRFSObjectInfo* destination, KWRObjectAction* action) override;
  void optimizeCopySettings(bool isDestination) override;

  // The common fields that follow the kind byte: the name, then the record's common fields.
  // Raises 2001 for a short input or a name that cannot be a name in a folder.
  void readCommonFields(KWRDatabaseInput& in, bool isRoot);
  void writeCommonFields(KWRDatabaseOutput& out, uint8_t kind);
  // Size of the kind byte, name and common fields.
  size_t commonFieldsSize() const;

 protected:
  ~KWRReadOnlyDestinationDatabaseItem() override = default;

 private:
  KWRReadOnlyDestinationDatabase* database_;
  KWRDatabaseCatalogRecord record_;
};

// Reads one record (a folder with its descendants, or a file) from the input; a new item with
// one reference. depth is the parent's depth (0 for the root's). Raises 2001 with {"Error": a
// reason} for input that is not a well-formed tree.
KWRReadOnlyDestinationDatabaseItem* KWRReadDestinationDatabaseItemFromStream(
    KWRReadOnlyDestinationDatabase* database, KWRDatabaseInput& in, KWRFSObjectInfo* parent,
    int depth = 0);

// Whether a name read from a database can be a name in a folder: not empty, at most 255 bytes,
// no "/" or NUL, neither "." nor "..".
bool KWRIsDatabaseEntryName(const std::string& name);

// Raises 2001 with {"Error": reason}: a database that cannot be read.
[[noreturn]] void KWRRaiseUnreadableDatabase(const std::string& reason);

#endif  // TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEITEM_H_
