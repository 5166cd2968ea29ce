/*
 * Registers the search subcommand. When it is chosen, execute checks the query, turns each scope
 * into an absolute normalised path, runs the search through the same metadata object a backup uses
 * as a source, and prints one line per found file. The constructor must run before parsing so that
 * the parser fills query_, scopes_ and latestOnly_.
 */
#include "cli/SearchCommand.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <ostream>
#include <vector>

#include "cli/TidemarkCommand.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRMDObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/MetadataQuery.h"

namespace tdm {

SearchCommand::SearchCommand(CLI::App& parent, std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {
  search_ = parent.add_subcommand(
      "search", "List the files a saved search finds, as a backup of it would copy them.");
  search_
      ->add_option("query", query_,
                   "the search, e.g. 'name == \"*.pdf\"c && "
                   "modified >= $time.today(-7)'")
      ->required();
  search_->add_option("--scope", scopes_, "a folder to search (repeatable)")->required();
  search_->add_flag("--keep-latest-only", latestOnly_,
                    "of files with the same name, keep only the most recently modified");
}

bool SearchCommand::chosen() const {
  return search_->parsed();
}

int SearchCommand::execute() {
  std::string problem;
  // The query is checked against the current time, so relative dates such as $time.today(-7)
  // resolve from now. An invalid query gives status 2 before any search runs.
  if (!MetadataQuery::parse(query_, time(nullptr), &problem)) {
    err_ << "tidemark: the search is not valid: " << problem << "\n";
    return TidemarkCommand::kUsageError;
  }
  std::vector<std::string> scopes;
  for (const std::string& scope : scopes_) {
    std::error_code ec;
    // A scope that cannot be made absolute is kept as typed.
    std::filesystem::path absolute = std::filesystem::absolute(scope, ec);
    scopes.push_back(ec ? scope : absolute.lexically_normal().string());
  }
  auto search = KWRObjectRef<KWRFSObjectInfo>::adopt(new KWRMDObjectInfo(
      query_, scopes, latestOnly_ ? kKWRMDKeepFirstOnly : kKWRMDKeepAllRenamed));
  std::vector<KWRFSObjectInfo*> raw;
  try {
    search->getDirectoryContent(raw, true, nullptr);
  } catch (KWRCopyObjectException* thrown) {
    KWRCopyObjectExceptionPtr e(thrown);
    const Dictionary* info = e->getInfoDict();
    err_ << "tidemark: "
         << (info ? info->get("reason").asString() : std::string("the search failed")) << "\n";
    return TidemarkCommand::kFailure;
  }
  for (KWRFSObjectInfo* item : raw) {
    auto found = KWRObjectRef<KWRFSObjectInfo>::adopt(item);
    std::string path;
    static_cast<KWRLocalFSObjectInfo*>(item)->getFileSystemRepresentation(&path);
    out_ << path;
    // Only an item whose name differs from its file's own name gets the "copied as" note.
    if (std::filesystem::path(path).filename() != item->name())
      out_ << "  (copied as \"" << item->name() << "\")";
    out_ << "\n";
  }
  return TidemarkCommand::kSuccess;
}

}  // namespace tdm
