// Helpers for the tests of the local copy operations: objects, errors, an action that counts
// what it is told, a copy of a whole tree through the objects and snapshots of trees on disk.
#ifndef TIDEMARK_TESTS_ENGINE_FS_COPYTESTSUPPORT_H_
#define TIDEMARK_TESTS_ENGINE_FS_COPYTESTSUPPORT_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace copytest {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

Ref object(const std::string& path);
// A child object of a folder object, existing or not.
Ref child(KWRFSObjectInfo* folder, const std::string& name);

struct Failure {
  int32_t number = 0;
  std::string domain;
  int32_t code = 0;
};
// What fn raised; number 0 when it raised nothing.
Failure failureOf(const std::function<void()>& fn);

// Runs with the given copy parameters in force.
class WithSettings {
 public:
  explicit WithSettings(KWRFilterParams params);
  ~WithSettings();
  KWRCopySettings& settings() { return settings_; }

 private:
  KWRCopySettings settings_;
};
KWRFilterParams rootParams();

class CountingAction : public KWRObjectAction {
 public:
  CountingAction() : KWRObjectAction(nullptr, nullptr) {}
  int getTypeId() override { return 99; }
  void run() override {}
  bool canHandleStop() const override { return true; }
  void increaseSizeCopiedBy(uint64_t bytes) override {
    copied += bytes;
    if (onProgress) onProgress(copied);
  }
  uint64_t copied = 0;
  std::function<void(uint64_t copied)> onProgress;
};

// Copies the content of the source folder into the destination folder the way the actions do:
// folders are created, files copied, later names of a hard-linked file linked to its first copy,
// and each folder gets its attributes once its content is in place. Items that cannot be copied
// are listed in `failures` as "<relative path> <error number> <code>".
void copyTree(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
              std::vector<std::string>* failures, KWRObjectAction* action = nullptr);

// One item of a tree as stat and the file's bytes show it.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  uint64_t size = 0;
  int64_t mtimeSeconds = 0;
  long mtimeNanoseconds = 0;
  uint64_t blocks = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  std::string linkTarget;
  std::string contentDigest;
};
// Every item below root by relative path (root itself as ""), read through descriptors so that
// paths longer than PATH_MAX are read too.
std::map<std::string, Entry> snapshot(const std::string& root);

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);
std::string pattern(size_t size, unsigned seed);
// Names in a folder, "." and ".." left out, sorted.
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace copytest

#endif  // TIDEMARK_TESTS_ENGINE_FS_COPYTESTSUPPORT_H_
