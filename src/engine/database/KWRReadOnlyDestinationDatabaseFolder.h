// A folder of a destination database's tree, with its children in the order they were added.
#ifndef TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEFOLDER_H_
#define TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEFOLDER_H_

#include <vector>

#include "engine/database/KWRReadOnlyDestinationDatabaseItem.h"

class KWRReadOnlyDestinationDatabaseFolder : public KWRReadOnlyDestinationDatabaseItem {
 public:
  using KWRReadOnlyDestinationDatabaseItem::KWRReadOnlyDestinationDatabaseItem;

  // The folder fields after the common ones, then the children. Raises 2001.
  void readFields(KWRDatabaseInput& in, int depth);

  // Borrowed.
  const std::vector<KWRReadOnlyDestinationDatabaseItem*>& children() const { return children_; }
  // Takes over the caller's reference.
  void appendChild(KWRReadOnlyDestinationDatabaseItem* child) { children_.push_back(child); }
  void removeAllChildren();
  // Lets go of the whole tree below: each child holds its folder, so a tree is taken apart
  // from the top, or it would keep itself alive. Items still held elsewhere stay valid.
  void dropTree();
  // The first child of that name, borrowed; null when there is none.
  KWRReadOnlyDestinationDatabaseItem* childNamed(const std::string& name) const;

  bool isDirectory() const override { return true; }
  // Every child with a new reference, sorted by name.
  void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool throwOnError,
                           bool* gotItems) override;
  // The child of that name, or a new folder item that is not added (exists flag clear).
  KWRFSObjectInfo* copyVirtualSubItemWithName(const std::string& name) override;
  void createSubFolder(const std::string& name, KWRFSObjectInfo** folder,
                       KWRObjectAction* action) override;
  // Writes the local source's data into the current medium's data folder and adds a file item
  // that records where.
  void addFileFrom(KWRFSObjectInfo* source, const std::string& name, KWRFSObjectInfo** newObject,
                   KWRObjectAction* action) override;
  void appendPartFromItem(KWRFSObjectInfo* source, const std::string& name, uint64_t offset,
                          uint64_t length, uint64_t rsrcForkSize, uint64_t dataForkSize,
                          KWRObjectAction* action) override;
  // A new file item that shares the data of the source's item: nothing is written.
  void hardLinkFrom(KWRFSObjectInfo* source, const std::string& name,
                    KWRObjectAction* action) override;

  size_t serializedSize() override;
  void serializeToStream(KWRDatabaseOutput& out) override;
  KWRReadOnlyDestinationDatabaseItem* copyForDatabase(KWRReadOnlyDestinationDatabase* database,
                                                      KWRFSObjectInfo* parent) override;

 protected:
  ~KWRReadOnlyDestinationDatabaseFolder() override;

 private:
  std::vector<KWRReadOnlyDestinationDatabaseItem*> children_;
};

#endif  // TIDEMARK_ENGINE_DATABASE_KWRREADONLYDESTINATIONDATABASEFOLDER_H_
