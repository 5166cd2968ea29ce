// Description of one file or folder on either side of a run: a source item, a destination item,
// an item that does not exist yet, or an item on another medium (subclasses). The comparison
// walks trees of these objects and the actions are built on pairs of them.
//
// Ownership: objects are reference counted with an intrusive atomic count. Creation yields
// count 1, owned by the creator; retain() adds a reference, release() drops one and destroys the
// object at zero. Operations named copy... return a new reference (objects) or a new value that
// the caller owns; everything else is borrowed. An object holds a reference on its parent.
//
// Thread-safety: reference counting and the hard-link registry may be used from any thread.
// Other state (flags apart, which are atomic) is refreshed and cached by the thread that
// currently works on the object.
//
// Operations a medium does not support throw KWRCopyObjectException 10000 (not implemented).
#ifndef TIDEMARK_ENGINE_FS_KWRFSOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRFSOBJECTINFO_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Url.h"
#include "support/Value.h"

class KWRObjectAction;
struct KWRDBInfo;

// Bits of the flags word.
enum KWRFSObjectInfoFlags : uint32_t {
  kKWRFSObjectMatched = 0x1,               // paired with a same-named item of the other side
  kKWRFSObjectExists = 0x2,                // designates an existing item whose record was read
  kKWRFSObjectScheduledForDeletion = 0x4,  // a delete-folder action was made for it
  kKWRFSObjectIsPackage = 0x8,
  kKWRFSObjectIsNotPackage = 0x10,
  kKWRFSObjectCreatedByRun = 0x20,  // a folder this run made (everything in it is the run's)
};

// Planning state of a destination item for the hard-link registry.
enum KWRHardLinkFlag : int32_t {
  kKWRHardLinkNone = 0,
  kKWRHardLinkPending = 1,
  kKWRHardLinkScheduledForDeletion = 2,
  kKWRHardLinkPlanned = 3,
};

// The file behind a hard link: the volume reference and the file's inode number. The full
// 64-bit inode is kept: two files must never share an identifier.
struct KWRHardLinkIdentifier {
  uint64_t fileNumber = 0;
  int16_t volume = 0;
  bool operator==(const KWRHardLinkIdentifier&) const = default;
};
// Orders by file number (unsigned), then volume (signed).
bool CompareKWRHardLinkIdentifier(KWRHardLinkIdentifier a, KWRHardLinkIdentifier b);

// Results of compareWith and compareWithDatabase ("left" = the object called, "right" = its
// argument).
enum KWRFSObjectCompareResult : int {
  kKWRCompareEqual = 0,
  kKWRCompareLeftNewer = 1,
  kKWRCompareRightNewer = -1,
  kKWRCompareAttributesChanged = 2,  // compareWith: the right's; against a record: the left's
  kKWRCompareAttributesChangedOtherSide = -2,
  kKWRCompareRightGoneLeftUnchanged = 3,
  kKWRCompareAttributesDiffer = -3,  // same content date, attributes differ (or on both sides)
  kKWRCompareConflict = -4,          // kind, size or link target differ, or changed on both sides
  kKWRCompareDateError = 7,
};

// Values of getTypeID.
enum KWRFSObjectTypeID : int {
  kKWRTypeLocal = 0,
  kKWRTypeDiscRoot = 1,
  kKWRTypeDiscItem = 2,
  kKWRTypeQuerySource = 3,
  kKWRTypeDatabaseItem = 4,
  kKWRTypeEmptyFolder = 5,
};

class KWRFSObjectInfo {
 public:
  // Takes a reference on the parent and asks it for its package state, so that the state is
  // settled before any child (possibly on another thread) asks for it.
  KWRFSObjectInfo(std::string name, KWRFSObjectInfo* parent, uint32_t flags = 0,
                  int32_t ordinal = -1);
  KWRFSObjectInfo(const KWRFSObjectInfo&) = delete;
  KWRFSObjectInfo& operator=(const KWRFSObjectInfo&) = delete;

  void retain() { count_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t retainCount() const { return count_.load(std::memory_order_acquire); }

  uint32_t flags() const { return flags_.load(std::memory_order_relaxed); }
  void setFlags(uint32_t bits) { flags_.fetch_or(bits, std::memory_order_relaxed); }
  void clearFlags(uint32_t bits) { flags_.fetch_and(~bits, std::memory_order_relaxed); }
  bool exists() const { return (flags() & kKWRFSObjectExists) != 0; }

  // The name as on disk (bytes). Borrowed.
  const std::string& name() const { return name_; }
  // The parent, borrowed; null for a root.
  KWRFSObjectInfo* parent() const { return parent_; }
  int32_t ordinal() const { return ordinal_; }

  // "<package> (<name>)" for an item inside a package that is not a package itself.
  std::string copyDisplayedName();
  // The name with "/" replaced by ":"; an on-disk name never holds "/", so this is the name.
  std::string copyEscapedName() const;
  // The name as it is used inside a folder: an on-disk name may hold ":", which is kept.
  std::string copyUnescapedName() const;
  // copyURL(), else the parent's URL (by this rule) with the name appended, else
  // "fileNotFound://<name>".
  tdm::Url copyURLEvenIfNotValid() const;
  // The path below the root: "" for the root, "d/" for a folder, "d/f" for a file.
  std::string copyRelativePathFromRoot();

  // Virtual operations, in their slot order.
  virtual KWRHardLinkIdentifier hardLinkIdentifier();
  virtual KWRHardLinkFlag getHardLinkFlag();
  virtual void setHardLinkFlag(KWRHardLinkFlag flag);
  virtual bool isHardLink();
  virtual bool canBeCopied();
  virtual bool supportsHardlinks();
  virtual int getLabelNumber();
  virtual std::optional<tdm::Date> copyCreationDate();
  virtual std::optional<tdm::Date> copyModificationDate();
  virtual uint64_t size();
  virtual uint64_t rsrcForkSize();
  virtual uint64_t dataForkSize();
  // The bytes the item's data takes on its disk, which is what a copy of it takes on another:
  // less than size() for a file with holes. size() unless a kind of item knows better.
  virtual uint64_t allocatedSize();
  virtual uint64_t getFreeSpace();
  virtual void setMediaNuber(int number);
  virtual bool isSymbolicLink();
  virtual bool acceptMultipleMediasSplitting();
  virtual bool hasEnclosingPackage();
  virtual bool isPackage();
  virtual KWRFSObjectInfo* copyEnclosingPackage();
  virtual KWRFSObjectInfo* copyParent();
  virtual bool isInvisible();
  virtual void setInvisible(bool invisible);
  virtual bool comformsToUTI(std::string_view type);
  // Empty when the type is not known.
  virtual std::string copyUTI();
  virtual void finishDestination();
  virtual void checkWithSNL();
  virtual void resolveAlisases();
  virtual void copyAttributesFrom(KWRFSObjectInfo* source, KWRObjectAction* action);
  virtual void copyAttributesTo(KWRFSObjectInfo* destination, KWRObjectAction* action);
  // Appends the children (one reference each, owned by the caller) sorted by name; gotItems is
  // set when at least one child was read. With throwOnError, a folder that cannot be listed,
  // including one that is no longer there, raises; without, it lists as empty.
  virtual void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool throwOnError,
                                   bool* gotItems);
  virtual int compareWith(KWRFSObjectInfo* other);
  virtual bool canUseSpecialCompareWith(KWRFSObjectInfo* other);
  // other may be null (the right item is missing); record null when there is none.
  virtual int compareWithDatabase(KWRFSObjectInfo* other, const KWRDBInfo* record);
  virtual void addFileFrom(KWRFSObjectInfo* source, const std::string& name,
                           KWRFSObjectInfo** newObject, KWRObjectAction* action);
  virtual void copyTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                      KWRFSObjectInfo** newObject, KWRObjectAction* action);
  virtual void overwriteTo(KWRFSObjectInfo* destination, KWRObjectAction* action);
  virtual void remove(KWRObjectAction* action);
  virtual void moveTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                      KWRFSObjectInfo** newObject, KWRObjectAction* action);
  virtual void hardLinkTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                          KWRObjectAction* action);
  virtual void hardLinkFrom(KWRFSObjectInfo* source, const std::string& name,
                            KWRObjectAction* action);
  virtual void overwritehardLinkTo(KWRFSObjectInfo* destination, KWRObjectAction* action);
  // folder: in/out; when it points to null it receives a new object for the created folder.
  virtual void createSubFolder(const std::string& name, KWRFSObjectInfo** folder,
                               KWRObjectAction* action);
  virtual void resetDates(KWRObjectAction* action);
  // Whether this item's modification date differs from its copy's by as much as the copy's
  // volume can tell apart. The base compares copyModificationDate.
  virtual bool modificationDateDiffersFrom(KWRFSObjectInfo* copy);
  // Makes resetDates give this item the modification and access dates of source (as read when
  // it was listed) instead of its own. The base keeps its own.
  virtual void takeDatesOf(KWRFSObjectInfo* source);
  virtual void writeSyncDB(KWRFSObjectInfo* other, KWRObjectAction* action);
  virtual void appendPartToItemFromFolder(KWRFSObjectInfo* destinationFolder,
                                          const std::string& name, uint64_t offset, uint64_t length,
                                          uint64_t rsrcForkSize, uint64_t dataForkSize,
                                          KWRObjectAction* action);
  virtual void appendPartFromItem(KWRFSObjectInfo* source, const std::string& name, uint64_t offset,
                                  uint64_t length, uint64_t rsrcForkSize, uint64_t dataForkSize,
                                  KWRObjectAction* action);
  virtual void optimizeCopySettings(bool isDestination);
  // Null when there is no record.
  virtual tdm::Value copySyncDB();
  virtual void removeDir(KWRObjectAction* action, bool flag);
  // A new object for the named child, whether or not it exists (its exists flag tells).
  virtual KWRFSObjectInfo* copyVirtualSubItemWithName(const std::string& name);
  virtual bool isEqualTo(KWRFSObjectInfo* other);
  virtual KWRFSObjectInfo* previousBackupDatabase();
  virtual bool isReadOnly();
  virtual bool isWriteOnce();
  virtual void makeAliasIn(KWRFSObjectInfo* destinationFolder, const std::string& name,
                           KWRObjectAction* action);
  virtual bool isValidForDestinationWithSource(KWRFSObjectInfo* source);
  virtual bool isValidForSourceWithDestination(KWRFSObjectInfo* destination);
  virtual bool supportsMove();
  virtual void refreshInfo() = 0;
  // The item's URL; empty when it has none.
  virtual tdm::Url copyURL() const = 0;
  virtual bool isDirectory() const = 0;
  virtual int getTypeID() const = 0;

 protected:
  virtual ~KWRFSObjectInfo();

  // Registers the object in the hard-link registry when it exists and is a hard link; called
  // by subclass constructors once the catalog information is known.
  void _addHardLinkInfo();
  // Throws error 10000.
  [[noreturn]] static void notImplemented();
  void setName(std::string name) { name_ = std::move(name); }
  void setOrdinal(int32_t ordinal) { ordinal_ = ordinal; }

 private:
  friend class KWRFSObjectInfoTestAccess;

  std::atomic<uint32_t> flags_;
  KWRFSObjectInfo* parent_;
  std::string name_;
  // Folders only; published once, freed with the object.
  std::atomic<std::string*> relativePathCache_{nullptr};
  KWRHardLinkFlag hardLinkFlag_ = kKWRHardLinkNone;
  std::atomic<int32_t> count_{1};
  int32_t ordinal_;
};

// The order of folder contents: canonically equivalent names are next to each other and
// otherwise ordered by code points (tdm::nameLess).
bool CompareKWRFSObjectInfo(const KWRFSObjectInfo* a, const KWRFSObjectInfo* b);

// The hard-link registry (process-wide). It holds a reference on every object it records.
void KWRFSObjectInfoRegisterHardLinkCorrespondance(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
// True when another link of the source's file already has a destination that is planned or
// existing; *existing then receives it (borrowed). The destination is not consulted.
bool KWRFSObjectInfoShouldCreateHardLink(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
                                         KWRFSObjectInfo** existing);
// Empties the registry; objects still used elsewhere stay alive.
void KWRFSObjectInfoClearHardLinkCorrespondance();
std::string KWRFSObjectInfoCopyEscapeName(std::string_view name);

#endif  // TIDEMARK_ENGINE_FS_KWRFSOBJECTINFO_H_
