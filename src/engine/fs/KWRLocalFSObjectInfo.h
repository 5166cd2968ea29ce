// A file or folder on a mounted volume, known by its catalog record (tdm::CatalogInfo). The
// source and destination of ordinary backups, clones and synchronisations.
//
// An object designates its item by its parent folder object and its name, or, for a root (and
// a source item reached through a resolved link), by the folder that holds it, opened once from
// its path, and its name there. Every operation reaches the item through the open folders of
// its tree (tdm::FolderHandle): a folder's handle is opened from its parent's when first needed
// and kept in a bounded cache (KWRFolderHandleCache), and no link inside a tree is ever
// followed, so that nothing a user changes inside a tree can lead an operation outside it.
// Opening an item checks that it is still the item whose record the object holds (device,
// inode, kind): a name that now holds another item fails with tdm::kResultItemReplaced, and
// refreshInfo never makes an existing object designate another item. Paths are built only for
// URLs and messages, and are cached per object until the first move turns path caching off.
//
// The operations that change a volume (copies, attributes, folder creation, deletion, moves,
// hard links, parts, alias files) live in KWRLocalFSObjectInfoCopy.cpp. No file is ever written
// under its final name: copies, links and aliases are made as a temporary sibling
// (tdm::makeTemporarySiblingName) and renamed into place when complete, so that an existing
// item is replaced in one step and an interrupted copy never leaves a partial file behind under
// the name a later run would trust. Stop and skip are honoured between chunks of file data when
// a main controller runs; without one (tools, tests) a copy simply runs to its end.
#ifndef TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFO_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fs/KWRFSObjectInfo.h"
#include "platform/CatalogInfo.h"
#include "platform/FileOps.h"
#include "platform/FolderHandle.h"

namespace tdm {
struct VolumeParameters;
}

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

  // Makes the object designate the item at path: opens the folder holding it (following the
  // links on the way: a root is where the script points), reads its record (throws 10202 with
  // the result code when it cannot), takes its name, sets the exists flag.
  void setFSRef(const std::string& path);

  // Lets go of every handle the object holds, so that a root's volume can be unmounted (a
  // block copy writes the disk underneath); setFSRef makes it usable again.
  void releaseHandles();

  // The open folder that holds the item and the item's name in it. Returns 0 or a result code.
  int32_t itemLocation(tdm::FolderHandle::Ref* folder, std::string* name);
  // This folder's own handle, checked to be the folder whose record the object holds.
  int32_t openFolderHandle(tdm::FolderHandle::Ref* out);

  const tdm::CatalogInfo& catalogInfo() const { return info_; }
  int16_t getVolumeRef() const { return info_.volume; }
  // Owner, group, mode and access (unless permissions are not compared) and the Finder
  // information without the 0x0040 Finder flag (unless that is not compared) are equal.
  bool attributesAreEqualsWith(KWRLocalFSObjectInfo* other);
  void setEnclosingPackage(KWRFSObjectInfo* package);

  // True for the name of a temporary sibling left behind by an interrupted copy: comparisons
  // leave such items alone and the next run removes them.
  static bool isTemporaryItemName(std::string_view name);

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
  // False for an existing item that the script's owner may not read (a run as root reads
  // everything).
  bool readableByRun();
  bool canBeCopied() override;
  int getLabelNumber() override;
  std::optional<tdm::Date> copyCreationDate() override;
  std::optional<tdm::Date> copyModificationDate() override;
  uint64_t size() override;
  uint64_t rsrcForkSize() override;
  uint64_t dataForkSize() override;
  uint64_t allocatedSize() override;
  uint64_t getFreeSpace() override;
  // Volumes of the native family and NFS give a file several names; FAT, exFAT and the other
  // foreign ones do not (nor can their support be relied on).
  bool supportsHardlinks() override;
  bool isSymbolicLink() override;
  bool hasEnclosingPackage() override;
  bool isPackage() override;
  KWRFSObjectInfo* copyEnclosingPackage() override;
  // The folder the item is in: after a move, the folder it was moved into.
  KWRFSObjectInfo* copyParent() override;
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
  // The folder's synchronisation record file (null when there is none); raises 2001 when it
  // exists and cannot be read or is not a record file.
  tdm::Value copySyncDB() override;
  // Rewrites this (right) folder's record file from the current content of both folders, as a
  // temporary sibling renamed into place: an interrupted write leaves the previous file. Raises
  // 10500 when it cannot be written.
  void writeSyncDB(KWRFSObjectInfo* other, KWRObjectAction* action) override;
  // Whether this file and another local file hold the same bytes: 0 with *equal set, or a
  // result code when either cannot be opened as the item the object describes, or read.
  int32_t compareContentsWith(KWRFSObjectInfo* other, bool* equal);
  KWRFSObjectInfo* copyVirtualSubItemWithName(const std::string& name) override;
  bool isEqualTo(KWRFSObjectInfo* other) override;
  bool isReadOnly() override { return false; }

  // Changing the volume. Failures raise KWRCopyObjectException: 10200 attributes, 10201 dates,
  // 10300 file creation, 10310 file data (code 4002: stopped or skipped), 10320 hard link,
  // 10330 symbolic link or alias, 10340 deletion, 10360 folder creation, 10370 part, 10380 move,
  // 10390 lock flag. A failed copy leaves nothing of itself behind.
  //
  // copyTo copies a file with its data, resource fork and attributes, a symbolic link as a link
  // and a folder as a new folder with the folder's attributes (not its content); pipes, sockets
  // and devices are made anew (device nodes only by root: 13004, skipped, otherwise). An item of
  // that name in the folder is replaced; a folder there is removed first when it is empty.
  void copyTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
              KWRFSObjectInfo** newObject, KWRObjectAction* action) override;
  void addFileFrom(KWRFSObjectInfo* source, const std::string& name, KWRFSObjectInfo** newObject,
                   KWRObjectAction* action) override;
  // A file or link replaces the destination in one step; anything else as the base does.
  void overwriteTo(KWRFSObjectInfo* destination, KWRObjectAction* action) override;
  // Extended attributes, inode flags, access-control lists and the catalog record (times, owner,
  // group, mode, Finder information, lock). Item-level failures are raised after the last step,
  // so that one failing attribute does not keep the others from being copied.
  void copyAttributesTo(KWRFSObjectInfo* destination, KWRObjectAction* action) override;
  void createSubFolder(const std::string& name, KWRFSObjectInfo** folder,
                       KWRObjectAction* action) override;
  // A file, link or empty folder.
  void remove(KWRObjectAction* action) override;
  // Never replaces an item of the new name. This object designates the moved item afterwards.
  void moveTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
              KWRFSObjectInfo** newObject, KWRObjectAction* action) override;
  // A symbolic link is copied instead: links to links are not made.
  void hardLinkTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                  KWRObjectAction* action) override;
  void overwritehardLinkTo(KWRFSObjectInfo* destination, KWRObjectAction* action) override;
  void resetDates(KWRObjectAction* action) override;
  // Tells dates apart as finely as the destination volume keeps them (the volume probe
  // measures it; 2 seconds on a volume it could not ask).
  bool modificationDateDiffersFrom(KWRFSObjectInfo* copy) override;
  void takeDatesOf(KWRFSObjectInfo* source) override;
  // Called on a part of a split file (see doc/file-objects.md for the layout). The file grows in
  // a temporary sibling and takes its name when the part that reaches its end has been written.
  void appendPartToItemFromFolder(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                  uint64_t offset, uint64_t length, uint64_t rsrcForkSize,
                                  uint64_t dataForkSize, KWRObjectAction* action) override;
  // An alias is a symbolic link to this item's path.
  void makeAliasIn(KWRFSObjectInfo* destinationFolder, const std::string& name,
                   KWRObjectAction* action) override;
  // Writes a file of the engine's own (the script a backup was made by) into this folder,
  // through the folder's handle: whole or not at all, under a temporary name first and then
  // replacing what has the name. Returns 0 or a result code.
  int32_t writeOwnFile(const std::string& name, std::string_view bytes, uint32_t mode);
  // Sets or clears the lock (the immutable flag); links cannot be locked. Raises 10390.
  void setLocked(bool locked);
  // Writes this object's catalog record to the destination; returns 0 or a result code.
  int32_t KWRLocalFSObjectFSSetCatalogInfo(KWRLocalFSObjectInfo* destination);
  // Reads the record again. An object that designates an existing item keeps designating it:
  // another item found under its name since is not taken for it.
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
  // The item's path (for a link, the link itself), for URLs and messages: no operation on the
  // item goes through it. False when the item cannot be found.
  virtual bool getFileSystemRepresentation(std::string* path);
  // What the copy of a file read of its open source before the data, so that it is not read
  // again: the shape the open found, and the names of its extended attributes. Null: not read.
  struct OpenSourceFacts {
    const tdm::OpenFileShape* shape = nullptr;
    const std::string* attributeNames = nullptr;
  };
  // The data of an open file and its resource fork into another open file: 0 or a result code
  // (kResultInterrupted after a stop or skip).
  virtual int32_t copyForks(int sourceFd, int destinationFd, KWRObjectAction* action,
                            const OpenSourceFacts& facts);
  virtual int32_t copyForksToDisk(int sourceFd, int destinationFd, KWRObjectAction* action,
                                  const OpenSourceFacts& facts);
  // length bytes of file data, in chunks of the run's copy buffer, reporting every chunk to the
  // action and pausing between chunks while the run is paused.
  virtual int32_t writeFork(int sourceFd, int destinationFd, uint64_t length,
                            KWRObjectAction* action, const tdm::OpenFileShape* sourceShape);

 protected:
  ~KWRLocalFSObjectInfo() override;

  // Appends the item's path without refreshing; false when it cannot be built.
  bool appendPath(std::string* out);
  // Makes the object designate `name` inside the open folder (a root's way), with path as the
  // item's path for URLs; reads the record (a result code when it cannot).
  int32_t designateIn(tdm::FolderHandle::Ref folder, const std::string& name, std::string path);

  tdm::CatalogInfo info_;

 private:
  // What copyAttributesTo leaves for later when the item is still to be renamed into place:
  // flags that forbid the rename (immutable, append-only) and the lock.
  struct LateAttributes {
    bool pending = false;
    uint32_t flags = 0;
    bool lock = false;
  };
  // How the attribute copy reaches the two items: open descriptors (files and folders), or, for
  // links, the folder and name (the source's own location; for the destination the folder and
  // name given, e.g. a temporary sibling's). The source's attribute names, when the caller
  // listed them through its descriptor.
  struct AttributeHandles {
    int source = -1;
    int destination = -1;
    const tdm::FolderHandle* destinationFolder = nullptr;
    const std::string* destinationName = nullptr;
    const std::string* sourceNames = nullptr;
  };

  void copyAttributesToLocal(KWRLocalFSObjectInfo* destination, KWRObjectAction* action,
                             AttributeHandles handles, LateAttributes* late);
  // Writes the record with write(bitmap), in the forms a run without permissions needs; fd is
  // the destination, open, for unlocking it.
  int32_t setCatalogInfoOn(int fd, tdm::CatalogInfo* record,
                           const std::function<int32_t(uint32_t bitmap)>& write);
  void copyFileOrLinkTo(KWRLocalFSObjectInfo* folder, const std::string& name,
                        KWRFSObjectInfo** newObject, KWRObjectAction* action);
  // Renames a finished temporary sibling over `name` in folder, replacing what is there.
  int32_t putInPlace(KWRLocalFSObjectInfo* folder, const tdm::FolderHandle& handle,
                     const std::string& temporaryName, const std::string& name,
                     KWRObjectAction* action);
  int32_t AppendForks(int partFd, int fileFd, uint64_t offset, uint64_t length,
                      uint64_t rsrcForkSize, uint64_t dataForkSize, KWRObjectAction* action);
  int32_t AppendFork(int sourceFd, int destinationFd, uint64_t length, KWRObjectAction* action);
  // Makes the object designate `name` in the folder object (after a move, or for a folder made
  // there), taking the record found there whatever item it is. Not registered again.
  void designateChild(KWRLocalFSObjectInfo* folder, const std::string& name);
  // Reads the record again, taking whatever item has the name now (after the engine replaced
  // it itself).
  void adoptCurrentItem();
  // Opens the item (a file or folder for its attributes; a folder through its handle), checked
  // to be the item whose record the object holds when it exists.
  int32_t openSelf(tdm::FileDescriptor* out, tdm::FolderHandle::Ref* folderHandle);
  // Takes the record written to this item, keeping the item's own identity.
  void adoptRecord(const tdm::CatalogInfo& record);
  // Reads the record of the item where the object says it is; tells whether it was found.
  bool readCurrentRecord(tdm::CatalogInfo* out);
  void forgetFolderHandle();

  // The volume that holds the item.
  bool readVolume(tdm::VolumeParameters* out);
  // The target of the link the object designates (kResultFileNotFound when it cannot be found,
  // kResultParamErr for an item that is no link).
  int32_t readLinkTarget(std::string* target);
  // Whether this source item changed after its copy was last written: the copy's change time
  // is the time it was written, so an item changed since has attributes the copy may lack.
  bool changedSinceCopied(const KWRLocalFSObjectInfo* copy) const;
  // The extended attributes and access lists a copy carries are those of this item (names
  // and values). Reads both items' attributes: asked only of items changedSinceCopied. An
  // item whose attributes cannot be read counts as equal (the copy reports what it cannot
  // read).
  bool extendedAttributesEqualWith(KWRLocalFSObjectInfo* copy);
  // A pipe, socket or device node, made anew in the folder under the name.
  void copySpecialTo(KWRLocalFSObjectInfo* folder, const std::string& name,
                     KWRFSObjectInfo** newObject, KWRObjectAction* action);
  // True below a root that the volume probe found to be a destination.
  bool inDestinationTree();
  void resolveEnclosingPackage();
  // The running script's read bitmap.
  static uint32_t readBitmap();

  // Where the item is when not (only) by parent and name. Only roots, resolved links and moved
  // items have one: kept apart, so that the many items a walk lists do not carry it empty.
  struct Placement {
    // The absolute path of a root or of a resolved link's target; empty when the item is
    // named by its parent and name.
    std::string refPath;
    // A root's (or resolved link's) folder, opened from its path, or the folder object the
    // item was moved into (retained); and its name there.
    tdm::FolderHandle::Ref container;
    KWRLocalFSObjectInfo* placedIn = nullptr;
    std::string diskName;
    // A root folder's own handle ("/" has no container), opened once and kept.
    tdm::FolderHandle::Ref rootHandle;
  };
  Placement& placement();
  const std::string& refPath() const;
  KWRLocalFSObjectInfo* placedIn() const { return placement_ ? placement_->placedIn : nullptr; }
  bool hasContainer() const { return placement_ && placement_->container; }
  bool hasRootHandle() const { return placement_ && placement_->rootHandle; }

  KWRFSObjectInfo* enclosingPackage_ = nullptr;
  bool enclosingPackageResolved_ = false;
  std::atomic<bool> handleCached_{false};
  bool destinationRoot_ = false;
  // Folders only: the path of each item below is built from its folder's.
  std::atomic<std::string*> cachedPath_{nullptr};
  std::unique_ptr<Placement> placement_;
};

#endif  // TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFO_H_
