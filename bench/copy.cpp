// Copies a tree into an empty folder through the file-system objects, as the copy phase of a
// run does without its preflight: folders are created, files copied with their attributes, the
// later names of a hard-linked file linked to its first copy, and every folder gets its
// attributes once its content is in place. Prints the counts and the time taken.
//
//   bench_copy SOURCE DESTINATION
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/FolderHandle.h"
#include "platform/ProcessIdentity.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

struct Counts {
  long files = 0, folders = 0, links = 0, failures = 0;
};

void copyContent(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
                 std::map<uint64_t, Ref>* firstCopies, Counts* counts) {
  std::vector<KWRFSObjectInfo*> raw;
  bool got = false;
  source->getDirectoryContent(raw, true, &got);
  std::vector<Ref> children;
  children.reserve(raw.size());
  for (auto* child : raw)
    children.push_back(Ref::adopt(child));
  for (auto& item : children) {
    try {
      if (item->isDirectory()) {
        KWRFSObjectInfo* folder = nullptr;
        destination->createSubFolder(item->name(), &folder, nullptr);
        Ref hold = Ref::adopt(folder);
        copyContent(item.get(), folder, firstCopies, counts);
        item->copyAttributesTo(folder, nullptr);
        counts->folders++;
        continue;
      }
      uint64_t inode = static_cast<KWRLocalFSObjectInfo*>(item.get())->catalogInfo().nodeID;
      if (item->isHardLink() && firstCopies->count(inode)) {
        (*firstCopies)[inode]->hardLinkTo(destination, item->name(), nullptr);
        counts->links++;
        continue;
      }
      KWRFSObjectInfo* copy = nullptr;
      item->copyTo(destination, item->name(), item->isHardLink() ? &copy : nullptr, nullptr);
      if (copy) (*firstCopies)[inode] = Ref::adopt(copy);
      counts->files++;
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      fprintf(stderr, "%s: error %d (%d)\n", item->name().c_str(), e->getKWRErrorCode(),
              e->getOSErrorCode());
      counts->failures++;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 2;
  }
  KWRCopySettings settings;
  settings.params =
      KWRFilterParams::initial(tdm::runningAsRoot(), tdm::effectiveUserID(), false, false);
  settings.copyBufferSize = 1 << 20;
  settings.copyBuffer = std::make_unique<char[]>(settings.copyBufferSize);
  KWRCopySettings::setCurrent(&settings);
  // Measures the copy through temporary siblings, as on volumes without unnamed files.
  if (getenv("TDM_NAMED_TEMPORARIES")) tdm::TEST_setUnnamedFilesUnavailable(true);

  auto start = std::chrono::steady_clock::now();
  Counts counts;
  try {
    Ref source = Ref::adopt(new KWRLocalFSObjectInfo(argv[1]));
    Ref destination = Ref::adopt(new KWRLocalFSObjectInfo(argv[2]));
    std::map<uint64_t, Ref> firstCopies;
    copyContent(source.get(), destination.get(), &firstCopies, &counts);
    source->copyAttributesTo(destination.get(), nullptr);
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    fprintf(stderr, "error %d (%d)\n", e->getKWRErrorCode(), e->getOSErrorCode());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("copy: %ld files, %ld folders, %ld links, %ld failures, %.3f s\n", counts.files,
         counts.folders, counts.links, counts.failures, seconds);
  KWRCopySettings::setCurrent(nullptr);
  return counts.failures == 0 ? 0 : 1;
}
