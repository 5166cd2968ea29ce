#include "engine/database/KWRReadOnlyDestinationDatabaseItem.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRDatabaseStream.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/database/KWRReadOnlyDestinationDatabase.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFile.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFolder.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRErrorNumbers.h"

namespace {

// Folders nest no deeper than a path can be long; a deeper tree is not a real backup, and
// reading it would only use up the stack.
constexpr int kMaxDepth = 2048;
// The longest name a Linux folder holds.
constexpr size_t kMaxNameBytes = 255;

// A name from the file is used as a name in a folder when items are restored: it must be one.
bool isFolderEntryName(const std::string& name) {
  return KWRIsDatabaseEntryName(name);
}

}  // namespace

bool KWRIsDatabaseEntryName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

void KWRRaiseUnreadableDatabase(const std::string& reason) {
  throw new KWRCopyObjectException(KWRErrors::kAccessDenied, std::string(), 0,
                                   tdm::Dictionary{{"Error", reason}});
}

KWRReadOnlyDestinationDatabaseItem::KWRReadOnlyDestinationDatabaseItem(
    KWRReadOnlyDestinationDatabase* database, std::string name, KWRFSObjectInfo* parent)
    : KWRFSObjectInfo(std::move(name), parent, 0, -1), database_(database) {}

std::optional<tdm::Date> KWRReadOnlyDestinationDatabaseItem::copyCreationDate() {
  return record_.createDate.toDate();
}

std::optional<tdm::Date> KWRReadOnlyDestinationDatabaseItem::copyModificationDate() {
  return record_.contentModDate.toDate();
}

bool KWRReadOnlyDestinationDatabaseItem::isEqualTo(KWRFSObjectInfo* other) {
  return other == this || (other != nullptr && other->name() == name());
}

void KWRReadOnlyDestinationDatabaseItem::copyAttributesFrom(KWRFSObjectInfo* source,
                                                            KWRObjectAction*) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(source);
  if (local == nullptr) notImplemented();
  record_ = KWRDatabaseCatalogRecord::fromCatalogInfo(local->catalogInfo());
}

void KWRReadOnlyDestinationDatabaseItem::copyAttributesTo(KWRFSObjectInfo* destination,
                                                          KWRObjectAction*) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(destination);
  if (local == nullptr || destination->getTypeID() != kKWRTypeLocal) notImplemented();
  if (record_.nodeID == 0) return;
  // The local layer knows how a record is written on each kind of volume and for each user
  // (owners only where the run may give them): the stored record goes through it as the record
  // of a stand-in for the restored item.
  tdm::CatalogInfo info = record_.toCatalogInfo();
  info.nodeFlags &= ~tdm::nodeflags::kHardLink;
  info.nodeID = 0;
  auto stored = KWRObjectRef<KWRLocalFSObjectInfo>::adopt(
      new KWRLocalFSObjectInfo(destination->parent(), -1, info, destination->name()));
  int32_t status = stored->KWRLocalFSObjectFSSetCatalogInfo(local);
  if (status != 0) {
    throw new KWRCopyObjectException(KWRErrors::kAttributesNotCopied, "OSStatus", status,
                                     std::nullopt, destination);
  }
}

void KWRReadOnlyDestinationDatabaseItem::optimizeCopySettings(bool isDestination) {
  KWRReadOnlyDatabaseManager* manager = KWRReadOnlyDatabaseManager::sSharedInstance;
  if (manager == nullptr) return;
  KWRObjectRef<KWRReadOnlyDestinationDatabase> latest =
      KWRObjectRef<KWRReadOnlyDestinationDatabase>::adopt(manager->copyLatestMountedDatabase(true));
  if (latest) latest->optimizeCopySettings(isDestination);
}

void KWRReadOnlyDestinationDatabaseItem::readCommonFields(KWRDatabaseInput& in, bool isRoot) {
  std::string name;
  if (!in.readString(&name)) KWRRaiseUnreadableDatabase("the item tree is cut short");
  // The root stands for the destination and is never restored under its name.
  if (isRoot ? name.size() > kMaxNameBytes || name.find('\0') != std::string::npos
             : !isFolderEntryName(name)) {
    KWRRaiseUnreadableDatabase("an item has a name that cannot be a file name");
  }
  setName(std::move(name));
  if (!record_.readCommon(in)) KWRRaiseUnreadableDatabase("the item tree is cut short");
  setFlags(kKWRFSObjectExists);
}

void KWRReadOnlyDestinationDatabaseItem::writeCommonFields(KWRDatabaseOutput& out, uint8_t kind) {
  out.writeU8(kind);
  // A name on disk is at most 255 bytes, whose UTF-16 form always fits.
  if (!out.writeString(name())) {
    throw new KWRCopyObjectException(KWRErrors::kBackupCatalogNotWritten, std::string(), 0,
                                     tdm::Dictionary{{"Error", "a name is too long"}}, this);
  }
  record_.writeCommon(out);
}

size_t KWRReadOnlyDestinationDatabaseItem::commonFieldsSize() const {
  return 1 + 2 + KWRDatabaseStringSize(name()) + KWRDatabaseCatalogRecord::kCommonSize;
}

KWRReadOnlyDestinationDatabaseItem* KWRReadDestinationDatabaseItemFromStream(
    KWRReadOnlyDestinationDatabase* database, KWRDatabaseInput& in, KWRFSObjectInfo* parent,
    int depth) {
  if (depth > kMaxDepth) KWRRaiseUnreadableDatabase("the item tree nests too deep");
  uint8_t kind;
  if (!in.readU8(&kind)) KWRRaiseUnreadableDatabase("the item tree is cut short");
  auto item = KWRObjectRef<KWRReadOnlyDestinationDatabaseItem>::adopt(
      kind != 0 ? static_cast<KWRReadOnlyDestinationDatabaseItem*>(
                      new KWRReadOnlyDestinationDatabaseFolder(database, std::string(), parent))
                : new KWRReadOnlyDestinationDatabaseFile(database, std::string(), parent));
  item->readCommonFields(in, parent == nullptr);
  if (kind != 0) {
    static_cast<KWRReadOnlyDestinationDatabaseFolder*>(item.get())->readFields(in, depth);
  } else {
    static_cast<KWRReadOnlyDestinationDatabaseFile*>(item.get())->readFields(in);
  }
  return item.leak();
}
