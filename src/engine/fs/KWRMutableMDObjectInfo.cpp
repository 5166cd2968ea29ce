/*
 * Builds a query string by joining the given conditions with "&&" and runs it through the base
 * listing, meeting the oldest files first.
 */
#include "engine/fs/KWRMutableMDObjectInfo.h"

KWRMutableMDObjectInfo::KWRMutableMDObjectInfo(std::vector<std::string> predicates,
                                               std::vector<std::string> scopes,
                                               KWRMDObjectInfoConflictOptions conflictOption)
    : KWRMDObjectInfo(std::string(), std::move(scopes), conflictOption),
      predicates_(std::move(predicates)) {}

void KWRMutableMDObjectInfo::getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool,
                                                 bool* gotItems) {
  std::string joined;
  // Each condition is parenthesised so its own operators stay inside it: "a" and "b || c" give
  // "(a) && (b || c)".
  for (const std::string& predicate : predicates_) {
    if (!joined.empty()) joined += " && ";
    joined += "(" + predicate + ")";
  }
  listMatches(joined, false, out, gotItems);
}
