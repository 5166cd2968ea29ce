// One synchronisation record (128 bytes, little-endian): the catalog information of an item as
// of the last synchronisation, followed by the node numbers of both items.
//
//   0 creation date          8 content-modification date  16 attribute-modification date
//  24 access date           32 backup date                 40 owner (u32)   44 group (u32)
//  48 reserved              49 user-access byte            50 mode (u16)    52 reserved (u32)
//  56 Finder information (16)                              72 extended Finder information (16)
//  88 data logical size     96 data physical size         104 resource logical size
// 112 resource physical size                              120 left node (u32) 124 right node (u32)
//
// A date is stored as high seconds (u16), low seconds (u32) and fraction (u16).
#ifndef TIDEMARK_ENGINE_COMPARE_KWRDBINFO_H_
#define TIDEMARK_ENGINE_COMPARE_KWRDBINFO_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/CatalogDate.h"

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

#endif  // TIDEMARK_ENGINE_COMPARE_KWRDBINFO_H_
