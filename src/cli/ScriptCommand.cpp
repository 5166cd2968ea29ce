/*
 * Implements the script subcommand and its four subcommands, which share one set of parsed fields.
 * The constructor binds every option to a member, and execute runs the first subcommand the parse
 * marked. show, check and reset-disks share file_ and load. runNew works on a copy of the request
 * and adds the options known only through their counts, the owner and a default name. It checks
 * the output path, builds and validates the script, records its disks and writes it. When the
 * script has schedules, runNew also registers it with the daemon. Errors print with a "tidemark:"
 * prefix and return a failure or usage-error status.
 */
#include "cli/ScriptCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <ostream>

#include "cli/ScheduleCommand.h"
#include "cli/ScriptDescription.h"
#include "cli/TidemarkCommand.h"
#include "platform/FileSystemIdentityReader.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/PropertyList.h"

namespace tdm {

namespace {

// The file systems that hold the script's local sources and destination now, by root URL.
Dictionary rootFileSystems(const KWRScript& script) {
  // Only local roots are recorded. Other roots, and roots whose identity cannot be read, are left
  // out.
  Dictionary identities;
  auto add = [&](const std::shared_ptr<KWRFileSystemObject>& root) {
    if (!dynamic_cast<KWRLocalFileSystemObject*>(root.get())) return;
    if (auto identity = readFileSystemIdentity(root->url().path())) {
      identities.set(root->url().absoluteString(), identity->toDictionary());
    }
  };
  for (const auto& source : script.sources())
    add(source);
  add(script.destination());
  return identities;
}

// Keeps the path as given when it cannot be made absolute. lexically_normal removes "." and ".."
// parts without reading the disk, so links are not resolved.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The text of a validation error: the catalog's message, or the error's own reason when the
// catalog has no entry for its number.
std::string errorText(const KWRError& error) {
  std::string reason = error.userInfo().get("reason").asString();
  // A catalog entry wins even when a reason is present, and an empty reason also falls back to the
  // localized description.
  if (errorCatalogEntry(error.code()).isNull() && !reason.empty()) return reason;
  return error.localizedDescription();
}

}  // namespace

ScriptCommand::ScriptCommand(CLI::App& parent, std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {
  script_ = parent.add_subcommand("script", "Make, show and check script documents.");
  // Running "script" alone is a parse error: exactly one of its subcommands must be named.
  script_->require_subcommand(1);

  new_ = script_->add_subcommand("new", "Make a new script document and print its path.");
  new_->add_option("--kind", request_.kind, "backup, sync or bootable")
      ->required()
      ->check(CLI::IsMember({"backup", "sync", "bootable"}));
  new_->add_option("--source", request_.sources, "a folder to copy from (repeatable)");
  new_->add_option("--search", request_.search,
                   "(backup) copy the files this search finds, flat, e.g. "
                   "'name == \"*.pdf\"c && modified >= $time.today(-7)'");
  new_->add_option("--scope", request_.scopes, "with --search: a folder to search (repeatable)");
  new_->add_flag("--keep-latest-only", request_.keepLatestOnly,
                 "with --search: of found files with the same name, copy only the newest");
  new_->add_option("--dest", request_.destination, "the folder to copy to")->required();
  new_->add_flag("--mirror", request_.mirror, "delete extra items on the destination");
  new_->add_flag("--overwrite", request_.overwrite, "copy every item that differs");
  // Bound to separate members because runNew copies them into the request only when the option was
  // actually given.
  new_->add_option("--versions", versions_, "keep N dated versions (backup only)");
  new_->add_flag("--keep-all", request_.keepAllVersions, "with --versions: keep every version");
  new_->add_flag("--delete-oldest-when-full", request_.deleteOldestWhenFull,
                 "with --versions: delete the oldest versions when the destination is full");
  new_->add_option("--exclude", request_.excludes,
                   "leave out items named NAME, PREFIX*, *SUFFIX or *PART* (repeatable)");
  new_->add_option("--name", request_.name, "the script's name (default: the file's name)");
  new_->add_flag("--allow-unattended-mass-deletion", request_.allowUnattendedMassDeletion,
                 "let a large deletion nobody answered for go on (never deleting everything)");
  new_->add_option("--confirm-deletions-from", confirmDeletionsFrom_,
                   "deleting PERCENT of a side's files needs an explicit \"continue\" "
                   "(default 100: all of them)");
  new_->add_flag("--unreadable-items-expected", request_.unreadableItemsExpected,
                 "items the owner cannot read are reported without failing the run");
  new_->add_option("--schedule", request_.schedules,
                   "run by itself: \"daily HH:MM\", \"weekly DAY HH:MM\", \"monthly D HH:MM\" "
                   "or \"every N hours\" (repeatable)");
  new_->add_flag("--wake", request_.wakeUp, "wake the computer for the scheduled runs");
  new_->add_flag("--force", force_, "replace an existing file");
  new_->add_option("-o,--output", output_, "the new document (FILE.kwzscript)")->required();

  show_ = script_->add_subcommand("show", "Print a script in readable form.");
  show_->add_flag("--plist", plist_, "print the document as an XML property list");
  // show, check and reset-disks all bind file_, so the one subcommand that was parsed is the only
  // one that fills it.
  show_->add_option("file", file_, "the script document")->required();

  check_ = script_->add_subcommand("check", "Check that a script can run.");
  check_->add_option("file", file_, "the script document")->required();

  resetDisks_ = script_->add_subcommand(
      "reset-disks", "Take the disks that now hold the sources and destination as the script's.");
  resetDisks_->add_option("file", file_, "the script document")->required();
}

int ScriptCommand::execute() {
  // Tested in order, so only the first parsed subcommand runs.
  if (new_->parsed()) return runNew();
  if (show_->parsed()) return runShow();
  if (check_->parsed()) return runCheck();
  if (resetDisks_->parsed()) return runResetDisks();
  return TidemarkCommand::kSuccess;
}

int ScriptCommand::fail(const std::string& message) {
  err_ << "tidemark: " << message << "\n";
  return TidemarkCommand::kFailure;
}

int ScriptCommand::runNew() {
  // A copy, so request_ keeps exactly what the parse set.
  NewScriptRequest request = request_;
  // count separates a given option from its default, so without the option the request keeps its
  // own value.
  if (new_->count("--versions") > 0) request.versions = versions_;
  if (new_->count("--confirm-deletions-from") > 0) {
    request.confirmDeletionsFrom = confirmDeletionsFrom_;
  }
  // The script is owned by the user running the command.
  request.owner = getuid();

  std::string output = absolutePath(output_);
  std::string extension = std::string(".") + KWRScript::kFileExtension;
  std::string base = std::filesystem::path(output).filename().string();
  // The base name must be longer than the extension, so a name that is only the extension is
  // refused.
  if (base.size() <= extension.size() ||
      base.compare(base.size() - extension.size(), extension.size(), extension) != 0) {
    err_ << "tidemark: -o " << output_ << ": the file name must end in " << extension << "\n";
    return TidemarkCommand::kUsageError;
  }
  struct stat st;
  // lstat also finds a symbolic link, dangling or not, and replacing it likewise needs --force.
  if (lstat(output.c_str(), &st) == 0 && !force_) {
    return fail(output + " already exists (use --force to replace it)");
  }
  // Example: -o Photos.kwzscript without --name names the script Photos.
  if (request.name.empty()) request.name = base.substr(0, base.size() - extension.size());

  std::string problem;
  auto script = request.build(&problem);
  // A request that cannot be built is a usage error, while a built script that fails validation is
  // an ordinary failure.
  if (!script) {
    err_ << "tidemark: " << problem << "\n";
    return TidemarkCommand::kUsageError;
  }
  std::shared_ptr<KWRError> error;
  if (!script->validate(&error)) {
    return fail("the script cannot run: error " + std::to_string(error->code()) + ": " +
                errorText(*error));
  }
  // Disks are recorded after validation and before writing, so the saved document holds the file
  // systems present at creation.
  script->setRootFileSystems(rootFileSystems(*script));
  if (!script->writeToURL(Url::fileURL(output), &problem)) return fail(problem);
  out_ << output << "\n";
  // The document is already written and its path printed, so a failed announcement only warns and
  // the status stays success.
  if (!request.schedules.empty() && !ScheduleCommand::announceToDaemon(*script, &problem)) {
    err_ << "tidemark: the script is saved, but " << problem
         << ": it runs on its schedule once this command is repeated with the daemon running\n";
  }
  return TidemarkCommand::kSuccess;
}

std::shared_ptr<KWRScript> ScriptCommand::load(const std::string& file) {
  std::string reason;
  auto script = KWRScript::scriptWithPath(file, &reason);
  // Prints the reason here, so callers only map a null result to failure.
  if (!script) fail("cannot read the script: " + reason);
  return script;
}

int ScriptCommand::runShow() {
  auto script = load(file_);
  if (!script) return TidemarkCommand::kFailure;
  if (plist_) {
    // The document exactly as stored, shown as XML even when the file is binary.
    std::string reason;
    auto stored = plist::readFile(script->scriptFileURL().path(), &reason);
    if (!stored) return fail("cannot read the script: " + reason);
    out_ << plist::toXml(*stored);
    return TidemarkCommand::kSuccess;
  }
  out_ << ScriptDescription::describe(*script);
  return TidemarkCommand::kSuccess;
}

int ScriptCommand::runResetDisks() {
  auto script = load(file_);
  if (!script) return TidemarkCommand::kFailure;
  // The disks as they are now: the script takes them as its own from here on.
  script->setRootFileSystems(rootFileSystems(*script));
  std::string problem;
  // A failure here is reported as not saving file_, the file the script was loaded from.
  if (!script->synchronize(&problem)) return fail("cannot save " + file_ + ": " + problem);
  out_ << file_ << ": the disks of its sources and destination are recorded as they are now\n";
  return TidemarkCommand::kSuccess;
}

int ScriptCommand::runCheck() {
  auto script = load(file_);
  if (!script) return TidemarkCommand::kFailure;
  std::shared_ptr<KWRError> error;
  if (!script->validate(&error)) {
    // A failed validation without an error object is still reported, with the number 1000 and a
    // generic text.
    int64_t number = error ? error->code() : 1000;
    std::string text = error ? errorText(*error) : "the script is not valid";
    err_ << file_ << ": error " << number << ": " << text << "\n";
    return TidemarkCommand::kFailure;
  }
  out_ << file_ << ": ok\n";
  return TidemarkCommand::kSuccess;
}

}  // namespace tdm
