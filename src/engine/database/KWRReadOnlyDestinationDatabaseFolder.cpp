/*
 * Keeps a folder's children as an ordered vector of owned references and moves them through the
 * database stream. readFields builds the subtree from input; serializedSize and serializeToStream
 * write it back in the same order; copyForDatabase clones it. The add methods create file or
 * folder items, let the database write data where needed, and append them. The destructor releases
 * the children, while dropTree takes them apart from the top after a failed read, since children
 * hold their folder.
 */
#include "engine/database/KWRReadOnlyDestinationDatabaseFolder.h"

#include <algorithm>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRDatabaseStream.h"
#include "engine/database/KWRReadOnlyDestinationDatabase.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFile.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

// The smallest record: a folder with an empty name and no children.
constexpr size_t kMinimumRecordSize = 117;
// The Finder block plus the 4-byte child count that serializeToStream writes after it.
constexpr size_t kFolderFieldsSize = KWRDatabaseCatalogRecord::kFinderSize + 4;

}  // namespace

// Releases the one reference held for each child.
KWRReadOnlyDestinationDatabaseFolder::~KWRReadOnlyDestinationDatabaseFolder() {
  removeAllChildren();
}

void KWRReadOnlyDestinationDatabaseFolder::dropTree() {
  std::vector<KWRReadOnlyDestinationDatabaseItem*> children;
  // The vector is emptied before any release, so if releasing a child ends this folder's life, the
  // destructor finds no children to release a second time.
  children.swap(children_);
  for (KWRReadOnlyDestinationDatabaseItem* child : children) {
    // Subfolders are taken apart first, so their children let go of them before this folder drops
    // its own reference.
    if (auto* folder = dynamic_cast<KWRReadOnlyDestinationDatabaseFolder*>(child)) {
      folder->dropTree();
    }
    child->release();
  }
}

void KWRReadOnlyDestinationDatabaseFolder::removeAllChildren() {
  for (KWRReadOnlyDestinationDatabaseItem* child : children_)
    child->release();
  children_.clear();
}

KWRReadOnlyDestinationDatabaseItem* KWRReadOnlyDestinationDatabaseFolder::childNamed(
    const std::string& name) const {
  for (KWRReadOnlyDestinationDatabaseItem* child : children_) {
    if (child->name() == name) return child;
  }
  return nullptr;
}

void KWRReadOnlyDestinationDatabaseFolder::readFields(KWRDatabaseInput& in, int depth) {
  // Works on a copy and stores it back only after the Finder fields and count were read, so a
  // short input leaves the record as it was.
  KWRDatabaseCatalogRecord stored = record();
  uint32_t count;
  if (!stored.readFinder(in) || !in.readU32(&count)) {
    KWRRaiseUnreadableDatabase("the item tree is cut short");
  }
  setRecord(stored);
  // Each child takes at least a minimal record: a count the rest of the file cannot hold is
  // a damaged file, and must not make us reserve memory for it.
  if (count > in.remaining() / kMinimumRecordSize) {
    KWRRaiseUnreadableDatabase("a folder counts more items than the file holds");
  }
  // The check bounds this: with 1170 bytes left, at most 1170 / 117 = 10 children are allowed.
  children_.reserve(count);
  try {
    for (uint32_t i = 0; i < count; i++) {
      // Each child is read at depth + 1, so the reader's depth limit counts folder nesting.
      children_.push_back(
          KWRReadDestinationDatabaseItemFromStream(database(), in, this, depth + 1));
    }
  } catch (...) {
    // Children read so far are released before the error goes on, so a failed read leaves this
    // folder empty.
    dropTree();
    throw;
  }
}

void KWRReadOnlyDestinationDatabaseFolder::getDirectoryContent(std::vector<KWRFSObjectInfo*>& out,
                                                               bool, bool* gotItems) {
  // Only the entries added here are sorted; whatever the caller already had in out keeps its
  // place.
  size_t first = out.size();
  for (KWRReadOnlyDestinationDatabaseItem* child : children_) {
    child->retain();
    out.push_back(child);
  }
  // Reports whether this folder added any item, not whether out is empty.
  if (gotItems != nullptr) *gotItems = !children_.empty();
  std::sort(out.begin() + static_cast<ptrdiff_t>(first), out.end(), CompareKWRFSObjectInfo);
}

KWRFSObjectInfo* KWRReadOnlyDestinationDatabaseFolder::copyVirtualSubItemWithName(
    const std::string& name) {
  if (KWRReadOnlyDestinationDatabaseItem* child = childNamed(name)) {
    child->retain();
    return child;
  }
  // The caller gets the only reference to a folder that is not in children_.
  return new KWRReadOnlyDestinationDatabaseFolder(database(), name, this);
}

void KWRReadOnlyDestinationDatabaseFolder::createSubFolder(const std::string& name,
                                                           KWRFSObjectInfo** folder,
                                                           KWRObjectAction*) {
  // children_ takes the reference from new; a child of the same name is not checked for, and
  // childNamed keeps returning the earlier one.
  auto* child = new KWRReadOnlyDestinationDatabaseFolder(database(), name, this);
  child->setFlags(kKWRFSObjectExists);
  appendChild(child);
  if (folder != nullptr) {
    // A second reference, which the caller must release.
    child->retain();
    *folder = child;
  }
}

void KWRReadOnlyDestinationDatabaseFolder::addFileFrom(KWRFSObjectInfo* source,
                                                       const std::string& name,
                                                       KWRFSObjectInfo** newObject,
                                                       KWRObjectAction* action) {
  // Only local sources can be written to media; anything else ends in notImplemented().
  if (source == nullptr || source->getTypeID() != kKWRTypeLocal) notImplemented();
  // Held by a reference until appended, so if writing the data throws, the item is released and
  // nothing joins the tree.
  auto item = KWRObjectRef<KWRReadOnlyDestinationDatabaseFile>::adopt(
      new KWRReadOnlyDestinationDatabaseFile(database(), name, this));
  KWRFSObjectInfo* copy = nullptr;
  database()->addFileFromWithDatabaseFile(source, name, action, item.get(), &copy);
  auto copied = KWRObjectRef<KWRFSObjectInfo>::adopt(copy);
  source->copyAttributesTo(item.get(), action);
  item->setFlags(kKWRFSObjectExists);
  appendChild(item.leak());
  if (newObject != nullptr) {
    // The database's copy reaches the caller with its reference; without newObject it is released
    // when copied goes out of scope.
    if (copied) copied->setFlags(kKWRFSObjectExists);
    *newObject = copied.leak();
  }
}

void KWRReadOnlyDestinationDatabaseFolder::appendPartFromItem(
    KWRFSObjectInfo* source, const std::string& name, uint64_t offset, uint64_t length,
    uint64_t rsrcForkSize, uint64_t dataForkSize, KWRObjectAction* action) {
  // A later part goes to the existing file item of that name when its exists flag is set.
  KWRReadOnlyDestinationDatabaseItem* existing = childNamed(name);
  if (auto* file = dynamic_cast<KWRReadOnlyDestinationDatabaseFile*>(existing);
      file != nullptr && file->exists()) {
    database()->appendPartFromItemWithDatabaseFile(source, name, offset, length, rsrcForkSize,
                                                   dataForkSize, action, file);
    return;
  }
  auto item = KWRObjectRef<KWRReadOnlyDestinationDatabaseFile>::adopt(
      new KWRReadOnlyDestinationDatabaseFile(database(), name, this));
  database()->appendPartFromItemWithDatabaseFile(source, name, offset, length, rsrcForkSize,
                                                 dataForkSize, action, item.get());
  // Only the first part gives the new item its record; later parts leave it unchanged.
  source->copyAttributesTo(item.get(), action);
  item->setFlags(kKWRFSObjectExists);
  appendChild(item.leak());
}

void KWRReadOnlyDestinationDatabaseFolder::hardLinkFrom(KWRFSObjectInfo* source,
                                                        const std::string& name, KWRObjectAction*) {
  KWRObjectRef<KWRFSObjectInfo> original;
  // A database item is used as it is; any other source is mapped by the database to its item, with
  // a new reference.
  if (source != nullptr && source->getTypeID() == kKWRTypeDatabaseItem) {
    original = KWRObjectRef<KWRFSObjectInfo>::retained(source);
  } else if (source != nullptr) {
    original =
        KWRObjectRef<KWRFSObjectInfo>::adopt(database()->copyDatabaseItemForRealItem(source));
  }
  auto* file = dynamic_cast<KWRReadOnlyDestinationDatabaseFile*>(original.get());
  // A null source, a folder, or a source the database has no file item for cannot be linked.
  if (file == nullptr) notImplemented();
  // The copy keeps the original's places of data, so the link records the same medium and data
  // name or part list without writing anything.
  auto* link =
      static_cast<KWRReadOnlyDestinationDatabaseFile*>(file->copyForDatabase(database(), this));
  link->setNameForLink(name);
  // children_ takes the copy's reference; the original's reference ends with this call.
  appendChild(link);
}

size_t KWRReadOnlyDestinationDatabaseFolder::serializedSize() {
  size_t total = commonFieldsSize() + kFolderFieldsSize;
  for (KWRReadOnlyDestinationDatabaseItem* child : children_)
    total += child->serializedSize();
  return total;
}

void KWRReadOnlyDestinationDatabaseFolder::serializeToStream(KWRDatabaseOutput& out) {
  // Kind 1 marks a folder; the reader treats any nonzero kind as one.
  writeCommonFields(out, 1);
  record().writeFinder(out);
  // The count comes before the children, as readFields expects.
  out.writeU32(static_cast<uint32_t>(children_.size()));
  for (KWRReadOnlyDestinationDatabaseItem* child : children_)
    child->serializeToStream(out);
}

KWRReadOnlyDestinationDatabaseItem* KWRReadOnlyDestinationDatabaseFolder::copyForDatabase(
    KWRReadOnlyDestinationDatabase* database, KWRFSObjectInfo* parent) {
  auto* copy = new KWRReadOnlyDestinationDatabaseFolder(database, name(), parent);
  copy->setRecord(record());
  if (exists()) copy->setFlags(kKWRFSObjectExists);
  for (KWRReadOnlyDestinationDatabaseItem* child : children_) {
    // Each child is copied with the new folder as parent, so the copy shares no items with this
    // tree.
    copy->appendChild(child->copyForDatabase(database, copy));
  }
  return copy;
}
