// The synchronisation record file of a local folder: reading it, and rewriting it from the
// current content of a folder pair (doc/synchronisation.md describes the format).
#include <algorithm>

#include "engine/actions/KWRObjectActionUpdateDirectoryDatabase.h"
#include "engine/compare/KWRDBInfo.h"
#include "engine/compare/KWRDBInfoLookup.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/ContentComparison.h"
#include "platform/SealedMemoryFile.h"
#include "support/KWRErrorNumbers.h"
#include "support/NameCompare.h"

using namespace tdm::localcopy;

namespace {

// A record takes about 150 bytes with its key: room for well over a million items.
constexpr size_t kMaxRecordFileBytes = 256u << 20;
// Only the engine and its user need the file; nobody else may change what the next run
// believes about the folder.
constexpr uint32_t kRecordFileMode = 0644;

[[noreturn]] void raiseUnreadable(const std::string& reason, int32_t code,
                                  const KWRFSObjectInfo* folder) {
  throw new KWRCopyObjectException(KWRErrors::kAccessDenied, code != 0 ? "OSStatus" : "", code,
                                   tdm::Dictionary{{"Error", reason}}, folder);
}

// The children of a folder that have a record: those the filters let through (the engine's own
// files and temporary siblings never do), each adopted by the vector.
std::vector<ObjectRef> recordedChildren(KWRFSObjectInfo* folder, bool throwOnError) {
  std::vector<KWRFSObjectInfo*> raw;
  bool gotItems = false;
  std::vector<ObjectRef> children;
  try {
    folder->getDirectoryContent(raw, throwOnError, &gotItems);
  } catch (KWRCopyObjectException*) {
    for (KWRFSObjectInfo* child : raw)
      child->release();
    throw;
  }
  children.reserve(raw.size());
  for (KWRFSObjectInfo* child : raw) {
    ObjectRef item = ObjectRef::adopt(child);
    if (child->name() == KWRSyncDBFileName ||
        KWRLocalFSObjectInfo::isTemporaryItemName(child->name())) {
      continue;
    }
    if (KWRUtilFilterController* controller = KWRUtilFilterController::sSharedInstance) {
      try {
        controller->filter(child);
      } catch (KWRCopyObjectException* raw) {
        KWRCopyObjectExceptionPtr excluded(raw);
        continue;
      }
    }
    children.push_back(std::move(item));
  }
  return children;
}

// The end of the run of canonically equivalent names starting at start.
size_t equivalentRunEnd(const std::vector<ObjectRef>& children, size_t start) {
  size_t end = start + 1;
  while (end < children.size() &&
         tdm::compareNames(children[start]->name(), children[end]->name()) == 0) {
    end++;
  }
  return end;
}

}  // namespace

tdm::Value KWRLocalFSObjectInfo::copySyncDB() {
  tdm::FolderHandle::Ref here;
  if (openFolderHandle(&here) != tdm::kResultNoErr) return tdm::Value();
  const std::string name(KWRSyncDBFileName);
  tdm::FileDescriptor file;
  int32_t status = here->openFile(name, false, nullptr, &file);
  if (status == tdm::kResultFileNotFound) return tdm::Value();
  if (status != tdm::kResultNoErr)
    raiseUnreadable("the record file cannot be opened", status, this);
  std::string bytes, reason;
  if (!tdm::SealedMemoryFile::readAll(file.get(), kMaxRecordFileBytes, &bytes, &reason)) {
    raiseUnreadable(reason, 0, this);
  }
  std::optional<tdm::Value> syncDB = KWRDBInfoParseSyncDB(bytes, &reason);
  if (!syncDB) raiseUnreadable(reason, 0, this);
  return std::move(*syncDB);
}

void KWRLocalFSObjectInfo::writeSyncDB(KWRFSObjectInfo* other, KWRObjectAction* action) {
  if (other == nullptr || other->getTypeID() != getTypeID() || asLocal(other) == nullptr) {
    KWRFSObjectInfo::writeSyncDB(other, action);
    return;
  }
  // Folders created by the copy phase were not there when the objects were made.
  if (!other->exists()) other->refreshInfo();
  if (!exists()) refreshInfo();
  std::vector<ObjectRef> lefts, rights;
  if (other->exists()) lefts = recordedChildren(other, true);
  if (exists()) rights = recordedChildren(this, false);

  // Pairs as the comparison makes them: by canonically equivalent names, and, where a side holds
  // several spellings of one name, by identical bytes only.
  tdm::Dictionary dictionary;
  std::vector<bool> matched(rights.size(), false);
  size_t r = 0;
  for (size_t l = 0; l < lefts.size();) {
    int order = 1;
    while (r < rights.size() &&
           (order = tdm::compareNames(lefts[l]->name(), rights[r]->name())) > 0) {
      r++;
    }
    if (r >= rights.size() || order < 0) {
      CFDictionaryAppendSyncDBInfoForSourceAndDestination(&dictionary, lefts[l].get(), nullptr);
      l++;
      continue;
    }
    size_t leftEnd = equivalentRunEnd(lefts, l);
    size_t rightEnd = equivalentRunEnd(rights, r);
    for (size_t i = l; i < leftEnd; i++) {
      size_t partner = rightEnd;
      if (leftEnd - l == 1 && rightEnd - r == 1) {
        partner = r;
      } else {
        for (size_t j = r; j < rightEnd && partner == rightEnd; j++) {
          if (rights[j]->name() == lefts[i]->name()) partner = j;
        }
      }
      if (partner == rightEnd) {
        CFDictionaryAppendSyncDBInfoForSourceAndDestination(&dictionary, lefts[i].get(), nullptr);
      } else {
        matched[partner] = true;
        CFDictionaryAppendSyncDBInfoForSourceAndDestination(&dictionary, lefts[i].get(),
                                                            rights[partner].get());
      }
    }
    l = leftEnd;
    r = rightEnd;
  }
  for (size_t j = 0; j < rights.size(); j++) {
    if (!matched[j]) {
      CFDictionaryAppendSyncDBInfoForSourceAndDestination(&dictionary, nullptr, rights[j].get());
    }
  }
  lefts.clear();
  rights.clear();
  if (auto* update = dynamic_cast<KWRObjectActionUpdateDirectoryDatabase*>(action)) {
    for (const std::string& name : update->unsettledNames())
      KWRDBInfoMarkUnsettled(&dictionary, name);
  }

  // A pair that is now empty on both sides gets an empty record file rather than keeping the old
  // one: records of items that are gone would make an item created later under one of their
  // names look like one that was deleted on the other side.
  std::string bytes = KWRDBInfoSerializeSyncDB(dictionary);
  KWRDBInfoForgetCachedSyncDB();
  if (bytes.empty()) {
    throw new KWRCopyObjectException(KWRErrors::kSyncRecordsNotWritten, "", 0,
                                     tdm::Dictionary{{"Error", "the records cannot be encoded"}},
                                     this);
  }
  int32_t status = writeOwnFile(std::string(KWRSyncDBFileName), bytes, kRecordFileMode);
  if (status != tdm::kResultNoErr) {
    throw makeError(KWRErrors::kSyncRecordsNotWritten, status, this);
  }
}

int32_t KWRLocalFSObjectInfo::compareContentsWith(KWRFSObjectInfo* other, bool* equal) {
  *equal = false;
  KWRLocalFSObjectInfo* twin = asLocal(other);
  if (twin == nullptr) return tdm::kResultParamErr;
  tdm::FileDescriptor mine, theirs;
  tdm::FolderHandle::Ref unusedMine, unusedTheirs;
  int32_t status = openSelf(&mine, &unusedMine);
  if (status == tdm::kResultNoErr) status = twin->openSelf(&theirs, &unusedTheirs);
  if (status != tdm::kResultNoErr) return status;
  return tdm::fileContentsEqual(mine.get(), theirs.get(), equal);
}
