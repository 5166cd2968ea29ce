// A file or folder on a mounted volume, known by its catalog record (tdm::CatalogInfo). The
// source and destination of ordinary backups, clones and synchronisations.
//
// An object designates its item by its parent folder object and its name, or, for a root (and
// an item reached through a resolved link), by an absolute path. Paths are built only when an
// operation needs one and are cached per object until the first move turns path caching off.
//
// The operations that change a volume (copies, attributes, folder creation, deletion, moves,
// hard links, parts, alias files) live in KWRLocalFSObjectInfoCopy.cpp.
#ifndef TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFO_H_

#include <atomic>
#include <string>
#include <string_view>

#include "engine/fs/KWRFSObjectInfo.h"
#include "platform/CatalogInfo.h"

class KWRLocalFSObjectInfo : public KWRFSObjectInfo {
 public:
  // Empty and invalid, without a name.
  KWRLocalFSObjectInfo();
  // The item at an absolute path (setFSRef); throws 10202 when its record cannot be read.
  explicit KWRLocalFSObjectInfo(const std::string& path);
  // A child read by a folder listing: valid, with the record read there.
  KWRLocalFSObjectInfo(KWRFSObjectInfo* parent, int32_t ordinal, const tdm::CatalogInfo& info,
                       std::string_view name);
  // A child that may not exist yet: invalid, and a folder until refreshed.
  KWRLocalFSObjectInfo(KWRFSObjectInfo* parent, std::string name);

  // Makes the object designate the item at path: reads its record (throws 10202 with the
  // result code when it cannot), takes its name, sets the exists flag.
  void setFSRef(const std::string& path);

  const tdm::CatalogInfo& catalogInfo() const { return info_; }
  int16_t getVolumeRef() const { return info_.volume; }
  // Owner, group, mode and access (unless permissions are not compared) and the Finder
  // information without the 0x0040 Finder flag (unless that is not compared) are equal.
  bool attributesAreEqualsWith(KWRLocalFSObjectInfo* other);
  void setEnclosingPackage(KWRFSObjectInfo* package);

  // A new object for the engine's temporary folder.
  static KWRLocalFSObjectInfo* getTMPFSObjectInfo();
  // Process-wide: on at start, turned off by the first move; paths are then rebuilt each time.
  static bool pathCachingEnabled();
  static void setPathCachingEnabled(bool enabled);
  void dropCachedPath();
  // Forgets the links resolved so far (each run resolves its own roots) and releases them.
  static void clearResolvedAliases();

  KWRHardLinkIdentifier hardLinkIdentifier() override;
  bool isHardLink() override;
  bool canBeCopied() override;
  int getLabelNumber() override;
  std::optional<tdm::Date> copyCreationDate() override;
  std::optional<tdm::Date> copyModificationDate() override;
  uint64_t size() override;
  uint64_t rsrcForkSize() override;
  uint64_t dataForkSize() override;
  uint64_t getFreeSpace() override;
  bool isSymbolicLink() override;
  bool hasEnclosingPackage() override;
  bool isPackage() override;
  KWRFSObjectInfo* copyEnclosingPackage() override;
  bool isInvisible() override;
  void setInvisible(bool invisible) override;
  bool comformsToUTI(std::string_view type) override;
  std::string copyUTI() override;
  // Raises 10100 when a file scanner refuses to let the file be read (EPERM on open).
  void checkWithSNL() override;
  void resolveAlisases() override;
  void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool throwOnError,
                           bool* gotItems) override;
  int compareWith(KWRFSObjectInfo* other) override;
  int compareWithDatabase(KWRFSObjectInfo* other, const KWRDBInfo* record) override;
  void optimizeCopySettings(bool isDestination) override;
  KWRFSObjectInfo* copyVirtualSubItemWithName(const std::string& name) override;
  bool isEqualTo(KWRFSObjectInfo* other) override;
  bool isReadOnly() override { return false; }
  void refreshInfo() override;
  tdm::Url copyURL() const override;
  bool isDirectory() const override { return info_.isDirectory(); }
  int getTypeID() const override { return kKWRTypeLocal; }

  virtual uint64_t getTotalSize();
  virtual uint64_t getTotalNumberOfFiles();
  // No icons here: kResultUnimplemented.
  virtual int32_t getIconRef(std::string* icon);
  virtual bool isVolumeRoot();
  // An alias of an item is a link to its path: the path.
  virtual int32_t getAliasHandle(std::string* alias);
  // The item's path (for a link, the link itself). False when the item cannot be found.
  virtual bool getFileSystemRepresentation(std::string* path);

 protected:
  ~KWRLocalFSObjectInfo() override;

  // Appends the item's path without refreshing; false when it cannot be built.
  bool appendPath(std::string* out);

  tdm::CatalogInfo info_;
  // The absolute path of a root or of a resolved link's target; empty when the item is named by
  // its parent and name.
  std::string refPath_;

 private:
  void resolveEnclosingPackage();
  // The running script's read bitmap.
  static uint32_t readBitmap();

  KWRFSObjectInfo* enclosingPackage_ = nullptr;
  bool enclosingPackageResolved_ = false;
  std::atomic<std::string*> cachedPath_{nullptr};
};

#endif  // TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFO_H_
