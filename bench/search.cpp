// Runs a saved search over a folder as a backup of it would (the walk, the query, the naming of
// the found files) and prints how many files it found and the time taken.
//
//   bench_search QUERY FOLDER
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRMDObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/ProcessIdentity.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s QUERY FOLDER\n", argv[0]);
    return 2;
  }
  KWRCopySettings settings;
  settings.params =
      KWRFilterParams::initial(tdm::runningAsRoot(), tdm::effectiveUserID(), false, false);
  KWRCopySettings::setCurrent(&settings);
  auto start = std::chrono::steady_clock::now();
  size_t found = 0;
  try {
    auto search = KWRObjectRef<KWRFSObjectInfo>::adopt(
        new KWRMDObjectInfo(argv[1], {argv[2]}, kKWRMDKeepAllRenamed));
    std::vector<KWRFSObjectInfo*> items;
    search->getDirectoryContent(items, true, nullptr);
    found = items.size();
    for (KWRFSObjectInfo* item : items)
      item->release();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    fprintf(stderr, "search failed: %d\n", e->getKWRErrorCode());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("search: %zu files found, %.3f s\n", found, seconds);
  KWRFSObjectInfoClearHardLinkCorrespondance();
  KWRCopySettings::setCurrent(nullptr);
  return 0;
}
