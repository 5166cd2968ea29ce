/*
 * Records and restores one backed-up file of the destination database: where its data lies on the
 * media, either as one data item on one medium or as a list of parts, each giving a medium, data
 * name, offset and size. readFields and serializeToStream read and write the same sequence after
 * the fields common to all items: Finder info, a state byte holding the split and complete flags,
 * the medium identifier, the data name, and a length-prefixed binary part list. While media are
 * written, the database calls setBurnDestination. When restoring, copyTo finds each medium's
 * mounted database through the shared manager, copies or appends data from its data folder, and
 * then applies the stored attributes.
 */
#include "engine/database/KWRReadOnlyDestinationDatabaseFile.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRDatabaseNotMountedException.h"
#include "engine/database/KWRDatabaseStream.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/database/KWRReadOnlyDestinationDatabase.h"
#include "support/KWRErrorNumbers.h"
#include "support/PropertyList.h"
#include "support/Utf.h"

namespace {

// Fixed bytes of a file's fields; serializedSize adds the two strings and the part list to it.
constexpr size_t kFileFieldsSize = KWRDatabaseCatalogRecord::kFinderSize + 1 + 2 + 2 + 4;

bool isEntryName(const std::string& name) {
  return KWRIsDatabaseEntryName(name);
}

// Medium identifiers are UUID strings; text that needs escaping is none.
bool isMediumIdentifier(const std::string& text) {
  return !text.empty() && text.size() <= KWRReadOnlyDestinationDatabaseFile::kMaxStringBytes &&
         tdm::isValidUtf8(text);
}

// Null when there is no shared manager or no medium identifier; otherwise the manager's answer,
// adopted.
KWRObjectRef<KWRReadOnlyDestinationDatabase> mountedDatabase(const std::string& medium) {
  KWRReadOnlyDatabaseManager* manager = KWRReadOnlyDatabaseManager::sSharedInstance;
  if (manager == nullptr || medium.empty()) return {};
  return KWRObjectRef<KWRReadOnlyDestinationDatabase>::adopt(manager->copyDatabaseForUUID(medium));
}

// The item of that name in a mounted database's data folder, refreshed; null when there is none.
KWRObjectRef<KWRFSObjectInfo> dataItem(KWRReadOnlyDestinationDatabase* database,
                                       const std::string& name) {
  auto folder = KWRObjectRef<KWRFSObjectInfo>::adopt(database->copyDataFolder());
  if (!folder) return {};
  auto item = KWRObjectRef<KWRFSObjectInfo>::adopt(folder->copyVirtualSubItemWithName(name));
  item->refreshInfo();
  return item;
}

}  // namespace

// Ensures every part has a valid medium identifier, an entry name, and non-negative integer offset
// and size, so the unsigned casts in copyTo never see a negative value. An empty array passes.
bool KWRIsValidPartList(const tdm::Value& parts) {
  if (!parts.isArray()) return false;
  for (const tdm::Value& part : parts.asArray()) {
    if (!part.isDictionary()) return false;
    const tdm::Value& medium = part[KWRReadOnlyDestinationDatabaseFile::kPartMediumKey];
    const tdm::Value& path = part[KWRReadOnlyDestinationDatabaseFile::kPartPathKey];
    const tdm::Value& offset = part[KWRReadOnlyDestinationDatabaseFile::kPartOffsetKey];
    const tdm::Value& size = part[KWRReadOnlyDestinationDatabaseFile::kPartSizeKey];
    if (!medium.isString() || !isMediumIdentifier(medium.asString()) || !path.isString() ||
        !isEntryName(path.asString()) || !offset.isInteger() || !size.isInteger() ||
        offset.asInt() < 0 || size.asInt() < 0) {
      return false;
    }
  }
  return true;
}

void KWRReadOnlyDestinationDatabaseFile::readFields(KWRDatabaseInput& in) {
  // Works on a copy of the record so that a cut-short read raises before the item's own record
  // changes.
  KWRDatabaseCatalogRecord stored = record();
  uint8_t state;
  uint32_t partsLength;
  std::string_view parts;
  if (!stored.readFinder(in) || !in.readU8(&state) || !in.readString(&mediaUUID_) ||
      !in.readString(&dataName_) || !in.readU32(&partsLength) ||
      !in.readBytes(partsLength, &parts)) {
    KWRRaiseUnreadableDatabase("the item tree is cut short");
  }
  setRecord(stored);
  // Empty identifiers and names are allowed: they mark a file with no data recorded yet.
  if ((!mediaUUID_.empty() && !isMediumIdentifier(mediaUUID_)) ||
      (!dataName_.empty() && !isEntryName(dataName_))) {
    KWRRaiseUnreadableDatabase("a file names its data in a way no medium can hold");
  }
  split_ = (state & kStateSplit) != 0;
  complete_ = (state & kStateComplete) != 0;
  // A zero length leaves partList_ as it is, with no parse at all.
  if (partsLength == 0) return;
  std::string error;
  std::optional<tdm::Value> list = tdm::plist::parse(parts, tdm::plist::kUntrustedLimits, &error);
  if (!list) KWRRaiseUnreadableDatabase(error);
  if (!KWRIsValidPartList(*list)) KWRRaiseUnreadableDatabase("a file's part list is malformed");
  partList_ = std::move(*list);
}

// The cached realFile_ is dropped because the data location changes. All-zero figures mean the
// whole file: the medium and name are set and the split flag is left alone. Otherwise a part is
// appended, and the file is complete once that part reaches the total fork size. With forks of 900
// and 100, a part at offset 600 of length 400 completes it; a part at 0 of length 600 does not.
void KWRReadOnlyDestinationDatabaseFile::setBurnDestination(const std::string& medium,
                                                            const std::string& name,
                                                            uint64_t offset, uint64_t length,
                                                            uint64_t rsrcForkSize,
                                                            uint64_t dataForkSize) {
  realFile_ = {};
  if (offset == 0 && length == 0 && rsrcForkSize == 0 && dataForkSize == 0) {
    mediaUUID_ = medium;
    dataName_ = name;
    return;
  }
  split_ = true;
  complete_ = dataForkSize + rsrcForkSize <= offset + length;
  partList_.mutableArray().push_back(tdm::Dictionary{
      {kPartMediumKey, medium},
      {kPartPathKey, name},
      {kPartOffsetKey, static_cast<int64_t>(offset)},
      {kPartSizeKey, static_cast<int64_t>(length)},
  });
}

// Resolved lazily and cached in realFile_. Split files have no single data item, so they get null,
// as does a file whose medium's database is not mounted.
KWRFSObjectInfo* KWRReadOnlyDestinationDatabaseFile::copyRealFileInfo() const {
  if (!realFile_ && !split_) {
    KWRObjectRef<KWRReadOnlyDestinationDatabase> database = mountedDatabase(mediaUUID_);
    if (database && !dataName_.empty()) realFile_ = dataItem(database.get(), dataName_);
  }
  return KWRObjectRef<KWRFSObjectInfo>(realFile_).leak();
}

uint64_t KWRReadOnlyDestinationDatabaseFile::size() {
  return record().dataLogicalSize + record().rsrcLogicalSize;
}

uint64_t KWRReadOnlyDestinationDatabaseFile::dataForkSize() {
  return record().dataLogicalSize;
}

uint64_t KWRReadOnlyDestinationDatabaseFile::rsrcForkSize() {
  return record().rsrcLogicalSize;
}

std::optional<tdm::Date> KWRReadOnlyDestinationDatabaseFile::copyCreationDate() {
  // A file whose last part was never written gets a date far ahead, so that whatever compares
  // dates never takes it for a finished copy.
  if (split_ && !complete_) return tdm::Date{978307200};
  return KWRReadOnlyDestinationDatabaseItem::copyCreationDate();
}

// A split file has no single URL; otherwise this is the data item's URL after a refresh.
tdm::Url KWRReadOnlyDestinationDatabaseFile::copyURL() const {
  if (split_) return tdm::Url();
  auto real = KWRObjectRef<KWRFSObjectInfo>::adopt(copyRealFileInfo());
  if (!real) return tdm::Url();
  real->refreshInfo();
  return real->copyURL();
}

std::string KWRReadOnlyDestinationDatabaseFile::copyUTI() {
  // Without a medium there is nothing to look up.
  if (mediaUUID_.empty()) return std::string();
  auto real = KWRObjectRef<KWRFSObjectInfo>::adopt(copyRealFileInfo());
  return real ? real->copyUTI() : std::string();
}

// Only local destinations are handled. An unsplit file copies its data item, raising not-mounted
// with mediaUUID_ when that item cannot be found. An attributes-not-copied error from either path
// is swallowed and the new item is looked up by name, because the stored attributes are applied at
// the end anyway.
void KWRReadOnlyDestinationDatabaseFile::copyTo(KWRFSObjectInfo* destinationFolder,
                                                const std::string& name,
                                                KWRFSObjectInfo** newObject,
                                                KWRObjectAction* action) {
  if (destinationFolder == nullptr || destinationFolder->getTypeID() != kKWRTypeLocal) {
    notImplemented();
  }
  KWRObjectRef<KWRFSObjectInfo> restored;
  try {
    if (split_) {
      // Parts are put back in the order they were written: the local layer grows a split file
      // from its first part to its last, and a part restored ahead of those before it would be
      // lost when the first one starts the file. A part whose medium is missing stops the
      // restore there; the parts done are off the list, so the next attempt goes on after them.
      while (partList_.size() > 0) {
        tdm::Value part = partList_.at(0);
        std::string medium = part[kPartMediumKey].asString();
        KWRObjectRef<KWRReadOnlyDestinationDatabase> database = mountedDatabase(medium);
        if (!database) throw new KWRDatabaseNotMountedException(medium);
        KWRObjectRef<KWRFSObjectInfo> data =
            dataItem(database.get(), part[kPartPathKey].asString());
        // Missing data counts as an unmounted medium, so the caller can ask for that medium and
        // retry.
        if (!data || !data->exists()) throw new KWRDatabaseNotMountedException(medium);
        data->appendPartToItemFromFolder(
            destinationFolder, name, static_cast<uint64_t>(part[kPartOffsetKey].asInt()),
            static_cast<uint64_t>(part[kPartSizeKey].asInt()), record().rsrcLogicalSize,
            record().dataLogicalSize, action);
        partList_.mutableArray().erase(partList_.mutableArray().begin());
      }
      restored =
          KWRObjectRef<KWRFSObjectInfo>::adopt(destinationFolder->copyVirtualSubItemWithName(name));
      restored->refreshInfo();
    } else {
      auto real = KWRObjectRef<KWRFSObjectInfo>::adopt(copyRealFileInfo());
      if (!real) throw new KWRDatabaseNotMountedException(mediaUUID_);
      real->refreshInfo();
      KWRFSObjectInfo* copy = nullptr;
      real->copyTo(destinationFolder, name, &copy, action);
      restored = KWRObjectRef<KWRFSObjectInfo>::adopt(copy);
      // The copy did not hand back the new object, so it is found by name instead.
      if (!restored) {
        restored = KWRObjectRef<KWRFSObjectInfo>::adopt(
            destinationFolder->copyVirtualSubItemWithName(name));
        restored->refreshInfo();
      }
    }
  } catch (KWRCopyObjectException* raw) {
    // The data's own attributes do not matter: the stored ones are given below.
    if (raw->getKWRErrorCode() != KWRErrors::kAttributesNotCopied) throw;
    delete raw;
    restored =
        KWRObjectRef<KWRFSObjectInfo>::adopt(destinationFolder->copyVirtualSubItemWithName(name));
    restored->refreshInfo();
  }
  copyAttributesTo(restored.get(), action);
  if (newObject != nullptr) *newObject = restored.leak();
}

// Feeds the database's size estimate; the part list is measured through its XML form.
size_t KWRReadOnlyDestinationDatabaseFile::serializedSize() {
  size_t parts = partList_.isNull() ? 0 : tdm::plist::toXml(partList_).size();
  return commonFieldsSize() + kFileFieldsSize + KWRDatabaseStringSize(mediaUUID_) +
         KWRDatabaseStringSize(dataName_) + parts;
}

// Mirrors readFields. A string over kMaxStringBytes makes writeString fail and raises with a
// reason. A null part list is written as length 0, which readFields reads back as no parts.
void KWRReadOnlyDestinationDatabaseFile::serializeToStream(KWRDatabaseOutput& out) {
  writeCommonFields(out, 0);
  record().writeFinder(out);
  out.writeU8(static_cast<uint8_t>((split_ ? kStateSplit : 0) | (complete_ ? kStateComplete : 0)));
  if (!out.writeString(mediaUUID_, kMaxStringBytes) ||
      !out.writeString(dataName_, kMaxStringBytes)) {
    throw new KWRCopyObjectException(KWRErrors::kBackupCatalogNotWritten, std::string(), 0,
                                     tdm::Dictionary{{"Error", "a data name is too long"}}, this);
  }
  std::string parts = partList_.isNull() ? std::string() : tdm::plist::toBinary(partList_);
  out.writeU32(static_cast<uint32_t>(parts.size()));
  out.writeBytes(parts);
}

// The new item belongs to the other database and parent. realFile_ is not carried over, so the
// copy resolves its own data item when first asked.
KWRReadOnlyDestinationDatabaseItem* KWRReadOnlyDestinationDatabaseFile::copyForDatabase(
    KWRReadOnlyDestinationDatabase* database, KWRFSObjectInfo* parent) {
  auto* copy = new KWRReadOnlyDestinationDatabaseFile(database, name(), parent);
  copy->setRecord(record());
  if (exists()) copy->setFlags(kKWRFSObjectExists);
  copy->mediaUUID_ = mediaUUID_;
  copy->dataName_ = dataName_;
  copy->split_ = split_;
  copy->complete_ = complete_;
  copy->partList_ = partList_;
  return copy;
}
