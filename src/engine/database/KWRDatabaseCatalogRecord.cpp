/*
 * Converts between a local item's catalog information and the fixed-layout record the destination
 * database stores, and reads and writes that record through the big-endian streams. The read and
 * write halves keep one field order: readCommon mirrors writeCommon and readFinder mirrors
 * writeFinder, so a record written and read back compares equal. A read stops at the first short
 * field and leaves the fields before it already overwritten, so a false answer means the record
 * must be thrown away.
 */
#include "engine/database/KWRDatabaseCatalogRecord.h"

#include <cstring>

#include "engine/database/KWRDatabaseStream.h"

namespace {

// Dates are stored fraction first and high seconds last.
bool readDate(KWRDatabaseInput& in, tdm::CatalogDate* date) {
  // Eight bytes per date, read in the order writeDate writes them; && stops at the first short
  // read.
  return in.readU16(&date->fraction) && in.readU32(&date->lowSeconds) &&
         in.readU16(&date->highSeconds);
}

void writeDate(KWRDatabaseOutput& out, const tdm::CatalogDate& date) {
  out.writeU16(date.fraction);
  out.writeU32(date.lowSeconds);
  out.writeU16(date.highSeconds);
}

// A time that CatalogDate cannot represent is stored as the default-constructed date instead of
// failing the whole record.
tdm::CatalogDate catalogDate(const tdm::FileTime& time) {
  return tdm::CatalogDate::fromFileTime(time).value_or(tdm::CatalogDate{});
}

}  // namespace

KWRDatabaseCatalogRecord KWRDatabaseCatalogRecord::fromCatalogInfo(const tdm::CatalogInfo& info) {
  KWRDatabaseCatalogRecord record;
  // Flags are cut to 16 bits; sharingFlags, userPrivileges, the reserved bytes and
  // permissionsReserved are not taken from info and stay 0.
  record.nodeFlags = static_cast<uint16_t>(info.nodeFlags);
  record.nodeID = static_cast<uint32_t>(info.nodeID);
  // The low 32 bits of an inode can be 0 (inode 0x100000000 gives 0), and 0 marks a record never
  // filled, so an existing item gets 1 instead.
  if (record.nodeID == 0) record.nodeID = 1;
  record.createDate = catalogDate(info.createDate);
  record.contentModDate = catalogDate(info.contentModDate);
  record.attributeModDate = catalogDate(info.attributeModDate);
  record.accessDate = catalogDate(info.accessDate);
  record.backupDate = catalogDate(info.backupDate);
  record.userID = info.userID;
  record.groupID = info.groupID;
  record.userAccess = info.userAccess;
  record.mode = info.mode;
  record.dataLogicalSize = info.dataLogicalSize;
  record.rsrcLogicalSize = info.rsrcLogicalSize;
  memcpy(record.finderInfo, info.finderInfo, sizeof record.finderInfo);
  memcpy(record.extFinderInfo, info.extFinderInfo, sizeof record.extFinderInfo);
  return record;
}

tdm::CatalogInfo KWRDatabaseCatalogRecord::toCatalogInfo() const {
  tdm::CatalogInfo info;
  info.nodeFlags = nodeFlags;
  info.nodeID = nodeID;
  // Dates go back through toFileTime; a date stored as the default one yields whatever time that
  // default stands for.
  info.createDate = createDate.toFileTime();
  info.contentModDate = contentModDate.toFileTime();
  info.attributeModDate = attributeModDate.toFileTime();
  info.accessDate = accessDate.toFileTime();
  info.backupDate = backupDate.toFileTime();
  info.userID = userID;
  info.groupID = groupID;
  info.userAccess = userAccess;
  info.mode = mode;
  info.dataLogicalSize = dataLogicalSize;
  info.rsrcLogicalSize = rsrcLogicalSize;
  memcpy(info.finderInfo, finderInfo, sizeof finderInfo);
  memcpy(info.extFinderInfo, extFinderInfo, sizeof extFinderInfo);
  return info;
}

bool KWRDatabaseCatalogRecord::readCommon(KWRDatabaseInput& in) {
  // 10 bytes of flags and identifiers, 5 dates of 8 bytes, 8 of owner and group, 4 of access and
  // mode, 16 of sizes: 78 bytes, kCommonSize.
  return in.readU16(&nodeFlags) && in.readU32(&nodeID) && in.readU8(&sharingFlags) &&
         in.readU8(&userPrivileges) && in.readU8(&reserved1) && in.readU8(&reserved2) &&
         readDate(in, &createDate) && readDate(in, &contentModDate) &&
         readDate(in, &attributeModDate) && readDate(in, &accessDate) &&
         readDate(in, &backupDate) && in.readU32(&userID) && in.readU32(&groupID) &&
         in.readU8(&permissionsReserved) && in.readU8(&userAccess) && in.readU16(&mode) &&
         in.readU64(&dataLogicalSize) && in.readU64(&rsrcLogicalSize);
}

// Must write exactly the order readCommon reads, or older databases become unreadable.
void KWRDatabaseCatalogRecord::writeCommon(KWRDatabaseOutput& out) const {
  out.writeU16(nodeFlags);
  out.writeU32(nodeID);
  out.writeU8(sharingFlags);
  out.writeU8(userPrivileges);
  out.writeU8(reserved1);
  out.writeU8(reserved2);
  writeDate(out, createDate);
  writeDate(out, contentModDate);
  writeDate(out, attributeModDate);
  writeDate(out, accessDate);
  writeDate(out, backupDate);
  out.writeU32(userID);
  out.writeU32(groupID);
  out.writeU8(permissionsReserved);
  out.writeU8(userAccess);
  out.writeU16(mode);
  out.writeU64(dataLogicalSize);
  out.writeU64(rsrcLogicalSize);
}

bool KWRDatabaseCatalogRecord::readFinder(KWRDatabaseInput& in) {
  std::string_view bytes;
  // The two blocks are read as one 32-byte run and copied raw, without byte swapping, since the
  // file layer keeps them in the same big-endian layout.
  if (!in.readBytes(kFinderSize, &bytes)) return false;
  memcpy(finderInfo, bytes.data(), 16);
  memcpy(extFinderInfo, bytes.data() + 16, 16);
  return true;
}

// 16 + 16 raw bytes, matching kFinderSize in readFinder.
void KWRDatabaseCatalogRecord::writeFinder(KWRDatabaseOutput& out) const {
  out.writeBytes(std::string_view(reinterpret_cast<const char*>(finderInfo), 16));
  out.writeBytes(std::string_view(reinterpret_cast<const char*>(extFinderInfo), 16));
}
