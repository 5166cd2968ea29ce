/*
 * Registers the versions subcommand. When it is chosen, execute loads the script, requires a
 * versioned backup to a local folder, lists and measures that folder's versions, and prints one
 * line each. A version that could not be measured completely is still listed, reported on the
 * error stream, and makes the status 1.
 */
#include "cli/VersionsCommand.h"

#include <CLI/CLI.hpp>

#include <ctime>
#include <ostream>
#include <vector>

#include "cli/PlanListing.h"
#include "cli/TidemarkCommand.h"
#include "platform/VersionFolders.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace tdm {

namespace {

// Formats in local time to the second.
std::string localDate(std::time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

VersionsCommand::VersionsCommand(CLI::App& parent, std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {
  versions_ = parent.add_subcommand(
      "versions", "List the versions a versioned backup keeps, with their dates and sizes.");
  versions_->add_option("script", file_, "the script document")->required();
}

bool VersionsCommand::chosen() const {
  return versions_->parsed();
}

// Writes the one-line message and gives status 1; every early exit in execute goes through here.
int VersionsCommand::fail(const std::string& message) {
  err_ << "tidemark: " << message << "\n";
  return TidemarkCommand::kFailure;
}

int VersionsCommand::execute() {
  std::string reason;
  auto script = KWRScript::scriptWithPath(file_, &reason);
  if (!script) return fail("cannot read the script: " + reason);
  // Only the Backup kind with incremental backup on keeps versions; other kinds and single-copy
  // backups are refused.
  if (script->kind() != KWRScriptKind::Backup ||
      script->backupOptions().disableIncrementalBackup()) {
    return fail(file_ + " is not a versioned backup");
  }
  // Destinations that are not local folders fail this cast and are refused.
  auto destination = std::dynamic_pointer_cast<KWRLocalFileSystemObject>(script->destination());
  if (!destination) return fail("the destination of " + file_ + " is not a local folder");
  std::string path = destination->path();

  std::vector<VersionFolder> versions;
  int32_t status = listVersionFolders(path, &versions);
  if (status != 0) {
    return fail("cannot read the destination " + path + " (result " + std::to_string(status) + ")");
  }
  // An empty destination is a success with its own message.
  if (versions.empty()) {
    out_ << "No versions in " << path << ".\n";
    return TidemarkCommand::kSuccess;
  }
  std::vector<int32_t> errors;
  // usages and errors are read with the same index as versions, one entry per version.
  std::vector<VersionUsage> usages = measureVersions(path, versions, &errors);
  out_ << "Versions in " << path << ", oldest first:\n";
  int result = TidemarkCommand::kSuccess;
  // Every version is printed even after one fails, so a read error does not hide the rest.
  for (size_t i = 0; i < versions.size(); i++) {
    const VersionUsage& usage = usages[i];
    out_ << versions[i].name << "  made " << localDate(versions[i].date) << "  " << usage.files
         << (usage.files == 1 ? " file" : " files") << "  apparent "
         << PlanListing::bytesText(usage.apparentBytes) << "  newly used "
         << PlanListing::bytesText(usage.newBytes) << "\n";
    if (errors[i] != 0) {
      err_ << "tidemark: " << versions[i].name << " could not be read completely (result "
           << errors[i] << ")\n";
      result = TidemarkCommand::kFailure;
    }
  }
  return result;
}

}  // namespace tdm
