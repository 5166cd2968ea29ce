// The catalog information a destination database keeps of each item, field by field as it is
// stored (doc/destination-database.md): the common item fields, then the 16-byte Finder
// information and 16-byte extended Finder information (folder or file layout, big-endian, which
// is also how the file layer keeps them).
#ifndef TIDEMARK_ENGINE_DATABASE_KWRDATABASECATALOGRECORD_H_
#define TIDEMARK_ENGINE_DATABASE_KWRDATABASECATALOGRECORD_H_

#include <cstdint>

#include "platform/CatalogDate.h"
#include "platform/CatalogInfo.h"

class KWRDatabaseInput;
class KWRDatabaseOutput;

struct KWRDatabaseCatalogRecord {
  // Bytes of the common fields after the name, and of the two Finder blocks.
  static constexpr size_t kCommonSize = 78;
  static constexpr size_t kFinderSize = 32;

  uint16_t nodeFlags = 0;
  // 0: the record was never filled (a folder the database made itself).
  uint32_t nodeID = 0;
  uint8_t sharingFlags = 0;
  uint8_t userPrivileges = 0;
  uint8_t reserved1 = 0;
  uint8_t reserved2 = 0;
  tdm::CatalogDate createDate, contentModDate, attributeModDate, accessDate, backupDate;
  uint32_t userID = 0;
  uint32_t groupID = 0;
  uint8_t permissionsReserved = 0;
  uint8_t userAccess = 0;
  uint16_t mode = 0;
  uint64_t dataLogicalSize = 0;
  uint64_t rsrcLogicalSize = 0;
  uint8_t finderInfo[16] = {};
  uint8_t extFinderInfo[16] = {};

  // The fields a local item's record gives. The node identifier keeps the low 32 bits of the
  // inode number, and is never 0 for an item that exists.
  static KWRDatabaseCatalogRecord fromCatalogInfo(const tdm::CatalogInfo& info);
  // The record to write onto a restored item (dates, owner, group, mode, Finder information).
  tdm::CatalogInfo toCatalogInfo() const;

  // The common fields after the name, and the Finder blocks; false when the input is short.
  bool readCommon(KWRDatabaseInput& in);
  void writeCommon(KWRDatabaseOutput& out) const;
  bool readFinder(KWRDatabaseInput& in);
  void writeFinder(KWRDatabaseOutput& out) const;

  bool operator==(const KWRDatabaseCatalogRecord&) const = default;
};

#endif  // TIDEMARK_ENGINE_DATABASE_KWRDATABASECATALOGRECORD_H_
