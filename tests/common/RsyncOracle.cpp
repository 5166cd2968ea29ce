/*
 * Asks rsync, in a dry run, what it would change in the copy; its itemized output is the list of
 * differences.
 */
#include "common/RsyncOracle.h"

#include <vector>

#include "common/RunProgram.h"

namespace tdm::test {

std::string rsyncDifferences(const std::string& source, const std::string& copy, bool deleting,
                             const std::vector<std::string>& leftOut) {
  std::vector<std::string> args = {"-aHAX", "-c", "--dry-run", "--itemize-changes"};
  if (deleting) args.push_back("--delete");
  for (const std::string& path : leftOut)
    args.push_back("--exclude=/" + path);
  args.push_back(source + "/");
  args.push_back(copy + "/");
  ProgramResult result = runProgram("/usr/bin/rsync", args);
  return result.status == 0 ? result.out : "rsync failed: " + result.err + result.out;
}

}  // namespace tdm::test
