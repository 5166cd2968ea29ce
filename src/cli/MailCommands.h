// The "mail" subcommands: the caller's own mail-report settings, kept by the daemon.
//
//   mail show              prints the settings (never the password: only whether one is set)
//   mail set [options]     changes the settings named by the options and leaves the others;
//                          --password reads the password from standard input (a prompt
//                          without echo on a terminal), never from the command line
//   mail test              sends a test message and prints the result number and its text;
//                          status 0 only when the message was taken by the server
#ifndef TIDEMARK_CLI_MAILCOMMANDS_H_
#define TIDEMARK_CLI_MAILCOMMANDS_H_

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "support/Value.h"

namespace CLI {
class App;
}

class KWRDaemonCommunicationManager;

namespace tdm {

class MailCommands {
 public:
  MailCommands(CLI::App& parent, std::ostream& out, std::ostream& err);

  bool chosen() const;
  int execute();

  // How long `mail test` waits beyond the exchange's own limit for the daemon's answer.
  static constexpr double kTestReplyMargin = 30;

 private:
  int runShow();
  int runSet();
  int runTest();
  // The change the options describe; nullopt after printing what is wrong.
  std::optional<Dictionary> change();
  KWRDaemonCommunicationManager* daemon();
  int fail(const std::string& message);

  std::ostream& out_;
  std::ostream& err_;
  CLI::App* show_ = nullptr;
  CLI::App* set_ = nullptr;
  CLI::App* test_ = nullptr;

  std::optional<std::string> server_;
  std::optional<int> port_;
  std::optional<std::string> from_;
  std::vector<std::string> to_;
  std::optional<std::string> security_;
  std::optional<std::string> auth_;
  std::optional<std::string> login_;
  bool password_ = false;
  bool noLogin_ = false;
  std::optional<std::string> certificate_;
  std::optional<double> timeout_;
  std::optional<std::string> report_;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_MAILCOMMANDS_H_
