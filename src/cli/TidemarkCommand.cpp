/*
 * Builds the CLI11 application and lets each subcommand object add its subcommand and options to
 * it. It then parses argv and runs the first object that reports being chosen. Parse problems
 * become one "tidemark:" line with status 2, while help and version go through CLI11's exit
 * handling. The subcommand objects keep pointers into app, so they live in run() alongside it.
 */
#include "cli/TidemarkCommand.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "cli/DaemonCommands.h"
#include "cli/MailCommands.h"
#include "cli/ScheduleCommand.h"
#include "cli/ScriptCommand.h"
#include "cli/SearchCommand.h"
#include "cli/VersionsCommand.h"
#include "support/Version.h"

namespace tdm {

namespace {

// "A subcommand is required" names neither the command nor what the user typed; say both.
std::string missingSubcommandMessage(CLI::App& app) {
  // Follows the first parsed subcommand at each level, so the path reads "tidemark script" when
  // the user typed only that.
  CLI::App* deepest = &app;
  std::string path = app.get_name();
  for (;;) {
    auto chosen = deepest->get_subcommands();
    if (chosen.empty()) break;
    deepest = chosen.front();
    path += " " + deepest->get_name();
  }
  std::string names;
  // The empty filter lists every subcommand of that level as the choices, not only the parsed
  // ones.
  for (const CLI::App* sub : deepest->get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  // A left-over word is a name that is not a command, e.g. "unknown command "frob" for "tidemark
  // script" (...)".
  std::vector<std::string> extra = deepest->remaining();
  if (!extra.empty()) {
    return "unknown command \"" + extra.front() + "\" for \"" + path + "\" (" + names + ")";
  }
  return "\"" + path + "\" needs a command: " + names;
}

}  // namespace

int TidemarkCommand::run(int argc, const char* const* argv) {
  CLI::App app{"Back up, clone and synchronise folders.", "tidemark"};
  // Exactly one subcommand is required at the top level; none raises a RequiredError during parse.
  app.require_subcommand(1);
  app.set_version_flag("--version", versionLine("tidemark"), "print the version and exit");
  ScriptCommand script(app, out_, err_);
  DaemonCommands daemon(app, out_, err_);
  MailCommands mail(app, out_, err_);
  ScheduleCommand schedule(app, out_, err_);
  VersionsCommand versions(app, out_, err_);
  SearchCommand search(app, out_, err_);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, out_, err_);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help, out_, err_);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, out_, err_);
  } catch (const CLI::RequiredError& e) {
    bool missingCommand = std::string(e.what()).find("subcommand") != std::string::npos;
    err_ << "tidemark: " << (missingCommand ? missingSubcommandMessage(app) : e.what()) << "\n";
    return kUsageError;
  } catch (const CLI::ParseError& e) {
    err_ << "tidemark: " << e.what() << "\n";
    return kUsageError;
  }
  try {
    if (daemon.chosen()) return daemon.execute();
    if (mail.chosen()) return mail.execute();
    if (schedule.chosen()) return schedule.execute();
    if (versions.chosen()) return versions.execute();
    if (search.chosen()) return search.execute();
    // script is the fallback: with one subcommand required, reaching here means none of the other
    // five was parsed.
    return script.execute();
  } catch (const std::exception& e) {
    // Nothing below is expected to throw; if something does, say so in one line.
    err_ << "tidemark: " << e.what() << "\n";
    return kFailure;
  }
}

}  // namespace tdm
