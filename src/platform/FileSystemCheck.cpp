/*
 * Runs fsck read-only on a block device once the mount table shows no mount of it. Any target that
 * is not a block device gets a reason, one that names the mount when the target is itself a mount
 * point. A device counts as mounted when some entry has the same major and minor numbers as the
 * device node.
 */
#include "platform/FileSystemCheck.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "platform/ToolProcess.h"
#include "support/MountTable.h"

namespace tdm {

namespace {

// fsck's exit statuses: 0 nothing wrong, 4 errors left as they are (the check changes nothing).
constexpr int kErrorsLeftUncorrected = 4;

}  // namespace

FileSystemCheckResult checkFileSystem(const std::string& target, double timeLimitSeconds) {
  FileSystemCheckResult result;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    result.reason = target + ": " + strerror(errno);
    return result;
  }
  auto table = MountTable::read();
  if (!table) {
    result.reason = "the mount table cannot be read";
    return result;
  }
  // Only an exact mount point gets the mounted reason; a path inside a mount, or any other item,
  // is refused as neither.
  if (!S_ISBLK(st.st_mode)) {
    const MountEntry* entry = table->entryContaining(target);
    if (entry != nullptr && entry->mountPoint == target) {
      result.reason = target + " is mounted (" + entry->source +
                      "): a mounted volume is not checked; unmount it first";
    } else {
      result.reason = target + " is neither a disk nor the mount point of one";
    }
    return result;
  }
  for (const MountEntry& entry : table->entries()) {
    // Matching by device numbers catches a mount made through another name or link to the same
    // device.
    if (entry.major == major(st.st_rdev) && entry.minor == minor(st.st_rdev)) {
      result.reason = target + " is mounted at " + entry.mountPoint +
                      ": a mounted volume is not checked; unmount it first";
      return result;
    }
  }
  ToolRequest request;
  request.argv = {systemTool("fsck"), "-n", target};
  request.timeLimitSeconds = timeLimitSeconds;
  ToolResult tool = runTool(request);
  result.output = tool.output;
  // A negative status means the tool did not finish; timedOut picks which of the two reasons is
  // given.
  if (tool.status < 0) {
    result.reason =
        tool.timedOut ? "the check took too long and was stopped" : "the check could not be run";
    return result;
  }
  // ran is true only for the two statuses a read-only check is expected to end with; any other
  // status leaves it false and reports the number.
  result.ran = tool.status == 0 || tool.status == kErrorsLeftUncorrected;
  result.clean = tool.status == 0;
  if (!result.clean) {
    result.reason = tool.status == kErrorsLeftUncorrected
                        ? "the file system has errors"
                        : "fsck ended with status " + std::to_string(tool.status);
  }
  return result;
}

}  // namespace tdm
