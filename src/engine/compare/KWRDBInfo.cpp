/*
 * Builds, stores, parses and searches the 128-byte synchronisation records that a record file maps
 * from escaped item names. CFDictionaryAppendSyncDBInfoForSourceAndDestination takes each pair's
 * catalog information through KWRDBInfoCalculateInfoFromCatInfo and stores the bytes under the
 * name's key. KWRDBInfoSerializeSyncDB writes the dictionary as a binary property list.
 * KWRDBInfoParseSyncDB checks such bytes back into a dictionary, which KWRDBInfoLookUp searches.
 * KWRDBInfoMarkUnsettled rewrites the content date of a record already stored.
 */
#include "engine/compare/KWRDBInfo.h"

#include <algorithm>

#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "platform/CatalogInfo.h"
#include "support/NameCompare.h"
#include "support/PropertyList.h"
#include "support/Utf.h"

namespace {

// Offsets of the fields the record mirrors.
constexpr size_t kCreationDate = 0;
constexpr size_t kContentDate = 8;
constexpr size_t kAttributeDate = 16;
constexpr size_t kAccessDate = 24;
constexpr size_t kBackupDate = 32;
constexpr size_t kOwner = 40;
constexpr size_t kGroup = 44;
// Offset 48 is skipped, so the reserved byte stays zero.
constexpr size_t kUserAccess = 49;
constexpr size_t kMode = 50;
constexpr size_t kFinderInfo = 56;
constexpr size_t kExtFinderInfo = 72;
constexpr size_t kDataLogical = 88;
constexpr size_t kDataPhysical = 96;
constexpr size_t kRsrcLogical = 104;
constexpr size_t kRsrcPhysical = 112;

// Each name holds one record and its key; a folder of a few million items is far past anything
// a real folder holds, and walking that many values still takes well under a second.
constexpr tdm::plist::ReadLimits kRecordFileLimits{8'000'000};

// Converts the file time to the catalog form before storing it at the given offset.
void setDate(KWRDBInfo* record, size_t offset, const tdm::FileTime& time) {
  // A date the catalog form cannot carry (before 1904) stays zero.
  if (std::optional<tdm::CatalogDate> date = tdm::CatalogDate::fromFileTime(time)) {
    record->setDate(offset, *date);
  }
}

// Copies every mirrored field of one item's catalog information into the record. Node numbers, the
// reserved byte and the node high words are left untouched, and so stay zero after the caller's
// reset.
void fill(KWRDBInfo* record, const tdm::CatalogInfo& info) {
  setDate(record, kCreationDate, info.createDate);
  setDate(record, kContentDate, info.contentModDate);
  setDate(record, kAttributeDate, info.attributeModDate);
  setDate(record, kAccessDate, info.accessDate);
  setDate(record, kBackupDate, info.backupDate);
  record->set(kOwner, 4, info.userID);
  record->set(kGroup, 4, info.groupID);
  record->bytes[kUserAccess] = info.userAccess;
  record->set(kMode, 2, info.mode);
  memcpy(record->bytes + kFinderInfo, info.finderInfo, 16);
  memcpy(record->bytes + kExtFinderInfo, info.extFinderInfo, 16);
  record->set(kDataLogical, 8, info.dataLogicalSize);
  record->set(kDataPhysical, 8, info.dataPhysicalSize);
  record->set(kRsrcLogical, 8, info.rsrcLogicalSize);
  record->set(kRsrcPhysical, 8, info.rsrcPhysicalSize);
}

// The absolute difference in nanoseconds, computed in 128 bits so that seconds far apart cannot
// overflow, then capped at INT64_MAX. Example: 10 s 900000000 ns and 8 s 100000000 ns are
// 2800000000 ns apart.
int64_t nanosecondsApart(const tdm::FileTime& a, const tdm::FileTime& b) {
  __int128 d = (static_cast<__int128>(a.seconds) - b.seconds) * 1000000000 +
               (static_cast<int64_t>(a.nanoseconds) - b.nanoseconds);
  if (d < 0) d = -d;
  return d > INT64_MAX ? INT64_MAX : static_cast<int64_t>(d);
}

// Only a local item that exists has catalog information. Any other item, or null, gives null,
// which the record functions treat as a missing side.
const tdm::CatalogInfo* catalogOf(KWRFSObjectInfo* item) {
  if (item == nullptr) return nullptr;
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(item);
  return local != nullptr && local->exists() ? &local->catalogInfo() : nullptr;
}

}  // namespace

void KWRDBInfoCalculateInfoFromCatInfo(KWRDBInfo* record, const tdm::CatalogInfo* left,
                                       const tdm::CatalogInfo* right) {
  *record = KWRDBInfo{};
  // One side only: the record holds that side's fields with node numbers left 0.
  if (left == nullptr || right == nullptr) {
    const tdm::CatalogInfo* only = left != nullptr ? left : right;
    if (only == nullptr) return;
    fill(record, *only);
    // Both parts of the seconds lowered (wrapping): a date no item carries.
    tdm::CatalogDate date = record->date(kContentDate);
    // Example: high 0 and low 5 become high 65535 and low 4.
    date.highSeconds = static_cast<uint16_t>(date.highSeconds - 1);
    date.lowSeconds = date.lowSeconds - 1;
    record->setDate(kContentDate, date);
    return;
  }
  // The right item's fields are the base; later steps overwrite only the fields that differ.
  fill(record, *right);
  record->setNodeNumbers(left->nodeID, right->nodeID);
  // A gap of exactly 2 s keeps the right item's date; anything wider stores the fixed date {1, 1,
  // 1}.
  if (nanosecondsApart(left->contentModDate, right->contentModDate) > 2000000000) {
    record->setDate(kContentDate, tdm::CatalogDate{1, 1, 1});
  }
  // If any one of the four permission fields differs, all four take the sum of both sides, cut to
  // the field's width: owners 501 and 20 store 521.
  if (left->userID != right->userID || left->groupID != right->groupID ||
      left->mode != right->mode || left->userAccess != right->userAccess) {
    record->set(kOwner, 4, uint64_t{left->userID} + right->userID);
    record->set(kGroup, 4, uint64_t{left->groupID} + right->groupID);
    record->bytes[kUserAccess] = static_cast<uint8_t>(left->userAccess + right->userAccess);
    record->set(kMode, 2, uint64_t{left->mode} + right->mode);
  }
  // Finder information is compared byte by byte. Only differing bytes take the sum of both modulo
  // 256: 0x80 and 0x90 store 0x10.
  for (size_t i = 0; i < 16; i++) {
    if (left->finderInfo[i] != right->finderInfo[i]) {
      record->bytes[kFinderInfo + i] =
          static_cast<uint8_t>(left->finderInfo[i] + right->finderInfo[i]);
    }
    if (left->extFinderInfo[i] != right->extFinderInfo[i]) {
      record->bytes[kExtFinderInfo + i] =
          static_cast<uint8_t>(left->extFinderInfo[i] + right->extFinderInfo[i]);
    }
  }
}

// A name with no entry, or whose value is not data, is left alone. Otherwise the stored value is
// replaced by the full 128-byte record carrying the fixed content date, even when the old value
// was shorter.
void KWRDBInfoMarkUnsettled(tdm::Dictionary* dictionary, std::string_view name) {
  tdm::Value* value = dictionary->find(KWRDBInfoKeyForName(name));
  if (value == nullptr || !value->isData()) return;
  KWRDBInfo record = KWRDBInfo::fromData(value->asData());
  record.setDate(kContentDate, tdm::CatalogDate{1, 1, 1});
  *value = tdm::Data{std::string(reinterpret_cast<const char*>(record.bytes), KWRDBInfo::kSize)};
}

// KWRDBInfoLookUp reverses this with unescapeNameBytes when it scans keys for a differently spelt
// name.
std::string KWRDBInfoKeyForName(std::string_view name) {
  return tdm::escapeNameBytes(name);
}

void CFDictionaryAppendSyncDBInfoForSourceAndDestination(tdm::Dictionary* dictionary,
                                                         KWRFSObjectInfo* left,
                                                         KWRFSObjectInfo* right) {
  const tdm::CatalogInfo* leftInfo = catalogOf(left);
  const tdm::CatalogInfo* rightInfo = catalogOf(right);
  // Nothing is stored when neither side has catalog information.
  if (leftInfo == nullptr && rightInfo == nullptr) return;
  KWRDBInfo record;
  KWRDBInfoCalculateInfoFromCatInfo(&record, leftInfo, rightInfo);
  // The key follows the left item whenever it has catalog information, so a pair is stored under
  // the left spelling.
  const std::string& name = leftInfo != nullptr ? left->name() : right->name();
  dictionary->set(
      KWRDBInfoKeyForName(name),
      tdm::Data{std::string(reinterpret_cast<const char*>(record.bytes), KWRDBInfo::kSize)});
}

std::optional<tdm::Value> KWRDBInfoParseSyncDB(std::string_view bytes, std::string* error) {
  std::string reason;
  // The read limits bound how far the document may expand; on failure the parser's reason is
  // passed on.
  std::optional<tdm::Value> value = tdm::plist::parse(bytes, kRecordFileLimits, &reason);
  if (!value) {
    if (error != nullptr) *error = reason;
    return std::nullopt;
  }
  // The engine writes nothing else: another root is not a record file it can rely on.
  if (!value->isDictionary()) {
    if (error != nullptr) *error = "the record file does not hold a dictionary";
    return std::nullopt;
  }
  return value;
}

std::string KWRDBInfoSerializeSyncDB(const tdm::Dictionary& dictionary) {
  return tdm::plist::toBinary(tdm::Value(dictionary));
}

// First an exact key look-up. If that misses and the name has a byte beyond ASCII, each key is
// unescaped and compared with compareNames, and the first match wins. An entry whose value is not
// data still counts as found and leaves the record all zero.
bool KWRDBInfoLookUp(const tdm::Value& syncDB, std::string_view name, KWRDBInfo* record) {
  *record = KWRDBInfo{};
  if (!syncDB.isDictionary()) return false;
  const tdm::Value* value = syncDB.asDictionary().find(KWRDBInfoKeyForName(name));
  // The two sides may spell a name differently (precomposed on one, decomposed on the other):
  // the comparison pairs them as one item, recorded under the left spelling, and an item left
  // on the right alone is looked up under its own. Only names beyond ASCII can differ so.
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The scan ends at the first match; it never starts for a pure-ASCII name.
  for (auto entry = syncDB.asDictionary().begin();
       value == nullptr && !ascii && entry != syncDB.asDictionary().end(); ++entry) {
    if (tdm::compareNames(tdm::unescapeNameBytes(entry->first), name) == 0) value = &entry->second;
  }
  if (value == nullptr) return false;
  if (value->isData()) *record = KWRDBInfo::fromData(value->asData());
  return true;
}
