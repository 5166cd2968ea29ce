// What `tidemark script new` was asked for, and the script it makes.
//
// The options map onto the script's own settings:
//   --kind backup|sync|bootable       the script's class
//   --source DIR (one or more)        local folders; sync and bootable take exactly one
//   --search QUERY --scope DIR ...    (backup) a saved search whose found files are copied
//                                     flat; --keep-latest-only keeps one file per name
//   --dest DIR                        a local folder
//   --mirror                          extra items on the destination are deleted
//                                     (doNotDeleteAnything off); without it nothing is deleted
//   --overwrite                       copy whenever an item differs (overwriteDestination)
//   --versions N                      versioned backup keeping N versions
//                                     (incremental, incrementalBackupMode 2, numberOfVersions)
//   --keep-all                        with --versions: keep every version (mode 1)
//   --delete-oldest-when-full         with --versions: keep versions until the destination is
//                                     full, then delete the oldest (mode 0)
//   --exclude PATTERN                 a name rule leaving matching items out: "name" (equals),
//                                     "pre*", "*.ext", "*part*"
//   --allow-unattended-mass-deletion  a mass deletion nobody answered for goes on
//                                     (allowMassDeletionWhenUnattended)
//   --confirm-deletions-from PERCENT  deleting this share of a side needs "continue"
//                                     (massDeletionConfirmationPercentage, 1-100)
//   --unreadable-items-expected       items the owner cannot read do not fail the run
//   --schedule WHEN (repeatable)      runs by itself (see ScheduleText), also while its owner
//                                     is logged out
//   --wake                            wakes the computer for its scheduled runs
// Contradictory or meaningless combinations are refused with a one-line reason.
#ifndef TIDEMARK_CLI_NEWSCRIPTREQUEST_H_
#define TIDEMARK_CLI_NEWSCRIPTREQUEST_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWRScript;
class KWRScriptNameException;

namespace tdm {

struct NewScriptRequest {
  std::string kind;  // "backup", "sync" or "bootable"
  std::vector<std::string> sources;
  std::string search;  // a saved search's query; empty: none
  std::vector<std::string> scopes;
  bool keepLatestOnly = false;
  std::string destination;
  bool mirror = false;
  bool overwrite = false;
  std::optional<int64_t> versions;
  bool keepAllVersions = false;
  bool deleteOldestWhenFull = false;
  std::vector<std::string> excludes;
  std::string name;  // empty: taken from the output file's name
  bool allowUnattendedMassDeletion = false;
  std::optional<int64_t> confirmDeletionsFrom;
  bool unreadableItemsExpected = false;
  std::vector<std::string> schedules;
  bool wakeUp = false;
  uid_t owner = 0;

  // The script, or null and a one-line reason. Paths are made absolute against the current
  // folder; sources and destination must be existing folders.
  std::shared_ptr<KWRScript> build(std::string* problem) const;

  // The name rule for an --exclude pattern, or null (and a reason) for a pattern that is not
  // one of the four supported shapes.
  static std::shared_ptr<KWRScriptNameException> ruleForPattern(const std::string& pattern,
                                                                std::string* problem);
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_NEWSCRIPTREQUEST_H_
