/*
 * Implements the helpers that KWRLocalFSObjectInfo's volume-changing code shares: turning result
 * codes into thrown KWRCopyObjectException pointers, rebuilding a path once after a refresh,
 * reading the catalog record of a named item, checking the current run control for stop, skip and
 * pause, and the FolderUnlock guard. Exceptions are thrown as heap pointers, so whoever catches
 * one owns it and must delete it. FolderUnlock expects unlock before relock, and its destructor
 * locks again only when relock was never reached.
 */
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"

#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/run/KWRRunControl.h"
#include "platform/CatalogInfo.h"
#include "platform/ProcessIdentity.h"

namespace tdm::localcopy {

KWRLocalFSObjectInfo* asLocal(KWRFSObjectInfo* object) {
  // A null argument gives null, and so does an object of another class.
  return object ? dynamic_cast<KWRLocalFSObjectInfo*>(object) : nullptr;
}

KWRCopyObjectException* makeError(int32_t number, int32_t code, const KWRFSObjectInfo* object) {
  std::string domain = resultCodeDomain(code);
  // For the POSIX domain the code is negated, so a result code of -2 is stored as errno 2; other
  // domains keep the code unchanged.
  int32_t osCode = domain == KWRNSPOSIXErrorDomain ? -code : code;
  return new KWRCopyObjectException(number, std::move(domain), osCode, std::nullopt, object);
}

KWRCopyObjectException* makePosixError(int32_t number, int err, const KWRFSObjectInfo* object) {
  return new KWRCopyObjectException(number, KWRNSPOSIXErrorDomain, err, std::nullopt, object);
}

void raise(int32_t number, int32_t code, const KWRFSObjectInfo* object) {
  throw makeError(number, code, object);
}

void raiseWithoutDomain(int32_t number, const KWRFSObjectInfo* object) {
  // An empty domain and a zero code: the exception carries only the error number and the object.
  throw new KWRCopyObjectException(number, std::string(), 0, std::nullopt, object);
}

bool pathOf(KWRLocalFSObjectInfo* object, std::string* path) {
  // The object is refreshed only when the first attempt fails, and the second result is returned
  // as it is.
  if (object->getFileSystemRepresentation(path)) return true;
  object->refreshInfo();
  return object->getFileSystemRepresentation(path);
}

bool isRefreshCode(int32_t code) {
  return code == kResultFileNotFound || code == kResultNoSuchVolume || code == kResultNotAFolder;
}

bool recordOf(const FolderHandle& folder, const std::string& name, CatalogInfo* info) {
  // The record is read as the process's effective user; any result other than kResultNoErr counts
  // as unreadable.
  return readCatalogInfoAt(folder, name.c_str(), 0, info, effectiveUserID()) == kResultNoErr;
}

bool itemExists(const FolderHandle& folder, const std::string& name) {
  CatalogInfo info;
  // Only kResultFileNotFound counts as absent; an access error or any other failure counts as an
  // existing item, so an unreadable name is treated as taken.
  return readCatalogInfoAt(folder, name.c_str(), 0, &info, effectiveUserID()) !=
         kResultFileNotFound;
}

bool copyShouldEnd() {
  KWRRunControl* run = KWRCopySettings::currentRunControl();
  // Without a run control this is always false.
  return run != nullptr && (run->isStopped() || run->isSkipped());
}

void reportCopied(KWRObjectAction* action, uint64_t bytes) {
  if (action) action->increaseSizeCopiedBy(bytes);
  // Bytes are reported before any pause, so progress is up to date while the run waits.
  if (KWRRunControl* run = KWRCopySettings::currentRunControl()) run->pauseIfNeeded();
}

FolderUnlock::~FolderUnlock() {
  // Either nothing was unlocked or relock has already run.
  if (folder_ == nullptr) return;
  try {
    folder_->setLocked(true);
  } catch (KWRCopyObjectException* raw) {
    delete raw;  // on the way out of a failure, which is the one to report
  }
}

void FolderUnlock::unlock(KWRLocalFSObjectInfo* folder) {
  // folder_ is set only after setLocked(false) returns, so a failed unlock leaves nothing for the
  // destructor to lock again.
  folder->setLocked(false);
  folder_ = folder;
}

void FolderUnlock::relock() {
  if (folder_ == nullptr) return;
  KWRLocalFSObjectInfo* folder = folder_;
  // Cleared before locking, so that if setLocked throws, the destructor does not try a second
  // time.
  folder_ = nullptr;
  folder->setLocked(true);
}

}  // namespace tdm::localcopy
