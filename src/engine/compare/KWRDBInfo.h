// One synchronisation record (128 bytes, little-endian): the catalog information of an item as
// of the last synchronisation, followed by the node numbers of both items.
//
//   0 creation date          8 content-modification date  16 attribute-modification date
//  24 access date           32 backup date                 40 owner (u32)   44 group (u32)
//  48 reserved              49 user-access byte            50 mode (u16)
//  52 bits 32..47 of the left node (u16)                   54 bits 32..47 of the right node (u16)
//  56 Finder information (16)                              72 extended Finder information (16)
//  88 data logical size     96 data physical size         104 resource logical size
// 112 resource physical size                              120 left node (u32) 124 right node (u32)
//
// A date is stored as high seconds (u16), low seconds (u32) and fraction (u16).
//
// Node numbers: the record was laid out for 32-bit node numbers, and inodes on Linux have 64
// bits (xfs and btrfs hand out numbers past 2^32). A move is replayed when an item that vanished
// has the node number of an item that appeared, so a partial number could pair two unrelated
// files. The record therefore keeps 48 bits of each node number: the low 32 bits where the
// layout puts them and bits 32..47 in the word at 52, which the layout leaves reserved (zero in
// records of 32-bit numbers, so those read the same). A node number that needs more than 48 bits
// is stored as 0, "unknown": that item is never taken for a moved one, and a move of it is
// carried over as a deletion and a copy.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRDBINFO_H_
#define TIDEMARK_ENGINE_COMPARE_KWRDBINFO_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CatalogDate.h"
#include "support/Value.h"

namespace tdm {
struct CatalogInfo;
}
class KWRFSObjectInfo;

struct KWRDBInfo {
  static constexpr size_t kSize = 128;
  uint8_t bytes[kSize] = {};

  // A record from its stored value: the first bytes of the value, the rest zero.
  static KWRDBInfo fromData(std::string_view data) {
    KWRDBInfo info;
    memcpy(info.bytes, data.data(), data.size() < kSize ? data.size() : kSize);
    return info;
  }

  tdm::CatalogDate date(size_t offset) const {
    tdm::CatalogDate d;
    d.highSeconds = static_cast<uint16_t>(u(offset, 2));
    d.lowSeconds = static_cast<uint32_t>(u(offset + 2, 4));
    d.fraction = static_cast<uint16_t>(u(offset + 6, 2));
    return d;
  }
  void setDate(size_t offset, const tdm::CatalogDate& d) {
    set(offset, 2, d.highSeconds);
    set(offset + 2, 4, d.lowSeconds);
    set(offset + 6, 2, d.fraction);
  }
  tdm::CatalogDate contentModDate() const { return date(8); }
  uint32_t userID() const { return static_cast<uint32_t>(u(40, 4)); }
  uint32_t groupID() const { return static_cast<uint32_t>(u(44, 4)); }
  uint8_t userAccess() const { return bytes[49]; }
  uint16_t mode() const { return static_cast<uint16_t>(u(50, 2)); }
  const uint8_t* finderInfo() const { return bytes + 56; }
  const uint8_t* extFinderInfo() const { return bytes + 72; }
  uint32_t leftNode() const { return static_cast<uint32_t>(u(120, 4)); }
  uint32_t rightNode() const { return static_cast<uint32_t>(u(124, 4)); }
  // The node numbers as recorded (48 bits; 0 when unknown).
  uint64_t leftNodeNumber() const { return u(120, 4) | (u(52, 2) << 32); }
  uint64_t rightNodeNumber() const { return u(124, 4) | (u(54, 2) << 32); }
  void setNodeNumbers(uint64_t left, uint64_t right) {
    auto keep = [](uint64_t node) { return node < (uint64_t{1} << 48) ? node : 0; };
    left = keep(left);
    right = keep(right);
    set(120, 4, left & 0xffffffff);
    set(124, 4, right & 0xffffffff);
    set(52, 2, left >> 32);
    set(54, 2, right >> 32);
  }
  // A record written without permissions holds none of them.
  bool hasPermissions() const { return userID() || groupID() || userAccess() || mode(); }

  uint64_t u(size_t offset, size_t width) const {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;)
      v = (v << 8) | bytes[offset + i];
    return v;
  }
  void set(size_t offset, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; i++)
      bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
};

// The name of the record file inside each right-side folder.
inline constexpr std::string_view KWRSyncDBFileName = ".KWSyncDB";

// The record of a pair from the two items' catalog information; either may be null (not both).
// With one item: its information, node numbers 0, and a content date lowered so that it matches
// neither side at the next run (the item is then asked about rather than deleted). With both:
// the right item's information and both node numbers; a field on which the items differ (content
// dates more than 2 seconds apart, permissions, Finder information bytes) holds a value that
// matches neither, so that the next run reports the difference as unsettled instead of
// attributing it to one side.
void KWRDBInfoCalculateInfoFromCatInfo(KWRDBInfo* record, const tdm::CatalogInfo* left,
                                       const tdm::CatalogInfo* right);

// Stores the record of the pair under the left item's name (the right's when there is no left
// item), escaped as names are in every stored text. Items of another medium than local volumes
// have no catalog information and are left out.
void CFDictionaryAppendSyncDBInfoForSourceAndDestination(tdm::Dictionary* dictionary,
                                                         KWRFSObjectInfo* left,
                                                         KWRFSObjectInfo* right);

// Gives the item's record (if the dictionary holds one) a content date that matches neither
// side: two versions of equal size and date whose data differ stay unsettled at the next run
// instead of passing for one version.
void KWRDBInfoMarkUnsettled(tdm::Dictionary* dictionary, std::string_view name);

// The key of an item's record: its name, escaped losslessly.
std::string KWRDBInfoKeyForName(std::string_view name);

// A record file's content, read as outside input: anyone who can write the folder can write
// it. The root must be a dictionary of names; a value that is data gives the record (its first
// 128 bytes; a shorter one leaves the rest 0), any other value an all-zero record. Returns the
// dictionary, or nullopt with a one-line reason for anything else (not a property list, another
// root, a document that expands past what a folder of records can hold).
std::optional<tdm::Value> KWRDBInfoParseSyncDB(std::string_view bytes, std::string* error);
// The bytes of a record file: a binary property list.
std::string KWRDBInfoSerializeSyncDB(const tdm::Dictionary& dictionary);
// The record stored for a name in a record file's dictionary; false when there is none.
bool KWRDBInfoLookUp(const tdm::Value& syncDB, std::string_view name, KWRDBInfo* record);

#endif  // TIDEMARK_ENGINE_COMPARE_KWRDBINFO_H_
