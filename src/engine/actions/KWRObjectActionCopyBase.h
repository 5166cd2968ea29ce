// Base of the actions that copy data or attributes from one side to the other. It counts the bytes
// the copy operations report, so that a copy in progress shows how far it is.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYBASE_H_

#include <atomic>
#include <cstdint>

#include "engine/actions/KWRObjectAction.h"

class KWRObjectActionCopyBase : public KWRObjectAction {
 public:
  KWRObjectActionCopyBase(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  void increaseSizeCopiedBy(uint64_t count) override;
  uint64_t sizeCopied() override;
  bool shouldCountInStats() override;
  bool canHandleStop() const override;

  // Copies source into the folder destination under the source's own name. Raises 10300
  // (code -43) when either object is missing.
  virtual void doCopyFile(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  // Gives destination the attributes of source. A file replaced by a folder is removed first
  // and the folder created in its place (destination then designates it).
  virtual void doCopyPermissions(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);

 protected:
  // Raises the anti-virus error (10100) for a source a scanner refuses, when the run scans.
  static void checkSourceWithScanner(KWRFSObjectInfo* source);
  // The space a copy of source takes on the destination volume of the run.
  static uint64_t spaceOfCopyOf(KWRFSObjectInfo* source);

 private:
  // Written by the copy thread, read by the messaging thread for the progress display.
  std::atomic<uint64_t> bytesCopied_{0};
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCOPYBASE_H_
