// Helpers shared by the sources of KWRLocalFSObjectInfo that change a volume: raising errors
// for result codes, errors kept for the end of an operation, the run's stop, skip and pause,
// locked folders and temporary names.
#ifndef TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFOCOPYSUPPORT_H_
#define TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFOCOPYSUPPORT_H_

#include <cstdint>
#include <string>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/CatalogInfo.h"
#include "platform/FolderHandle.h"
#include "platform/ResultCodes.h"
#include "platform/TemporarySibling.h"

class KWRObjectAction;

namespace tdm::localcopy {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// Catalog bitmaps of the writes made here.
inline constexpr uint32_t kWriteAll = 0x101fe3;         // everything, ownership included
inline constexpr uint32_t kWriteWithoutOwner = 0x1fe3;  // permissions without ownership
inline constexpr uint32_t kWriteWithoutPerms = 0x1be3;  // neither permissions nor ownership
inline constexpr uint32_t kWriteWithoutFlags = 0x1be1;  // ... nor node flags
inline constexpr uint32_t kWriteLinkRecord = 0x1fe2;    // what a symbolic link can take
inline constexpr uint32_t kWriteDates = 0x3e0;          // the five dates
inline constexpr uint32_t kCreationDates = 0x3e1;       // text encoding and dates of a new file

KWRLocalFSObjectInfo* asLocal(KWRFSObjectInfo* object);

// An exception for a result code; the POSIX domain counts errno values positively.
KWRCopyObjectException* makeError(int32_t number, int32_t code, const KWRFSObjectInfo* object);
KWRCopyObjectException* makePosixError(int32_t number, int err, const KWRFSObjectInfo* object);
[[noreturn]] void raise(int32_t number, int32_t code, const KWRFSObjectInfo* object);
[[noreturn]] void raiseWithoutDomain(int32_t number, const KWRFSObjectInfo* object);

// The error kept for the end of an operation; a later one replaces an earlier one.
class DeferredError {
 public:
  DeferredError() = default;
  DeferredError(const DeferredError&) = delete;
  DeferredError& operator=(const DeferredError&) = delete;
  void set(KWRCopyObjectException* error) { error_.reset(error); }
  void raiseIfAny() {
    if (error_) throw error_.release();
  }

 private:
  KWRCopyObjectExceptionPtr error_;
};

// The object's path (for messages and alias targets), refreshing it once when it cannot be
// built.
bool pathOf(KWRLocalFSObjectInfo* object, std::string* path);
// Codes after which the objects are refreshed and the call made once more.
bool isRefreshCode(int32_t code);
// What the item of that name in the folder is now; false when it cannot be read.
bool recordOf(const FolderHandle& folder, const std::string& name, CatalogInfo* info);
bool itemExists(const FolderHandle& folder, const std::string& name);

// Whether the run wants the current copy to end (stop or skip). Without a main controller
// (tools, tests) nothing ends a copy.
bool copyShouldEnd();
// Reports copied bytes to the action and waits while the run is paused.
void reportCopied(KWRObjectAction* action, uint64_t bytes);

// Keeps a folder unlocked while an operation changes its content; locks it again at the end,
// explicitly (raising as setLocked does) or, on the way out of a failure, quietly.
class FolderUnlock {
 public:
  FolderUnlock() = default;
  FolderUnlock(const FolderUnlock&) = delete;
  FolderUnlock& operator=(const FolderUnlock&) = delete;
  ~FolderUnlock();
  void unlock(KWRLocalFSObjectInfo* folder);
  void relock();

 private:
  KWRLocalFSObjectInfo* folder_ = nullptr;
};

// Makes a temporary sibling with make(name) until a free name is found.
template <typename Make>
int32_t makeTemporary(std::string* name, Make make) {
  for (int attempt = 0; attempt < 16; attempt++) {
    *name = makeTemporarySiblingName();
    int32_t status = make(*name);
    if (status != kResultDuplicateName) return status;
  }
  return kResultDuplicateName;
}

}  // namespace tdm::localcopy

#endif  // TIDEMARK_ENGINE_FS_KWRLOCALFSOBJECTINFOCOPYSUPPORT_H_
