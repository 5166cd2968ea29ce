/*
 * Implements the mail subcommands as a thin client of the daemon. The constructor registers show,
 * set and test with CLI11 and binds their options to optional fields, and execute dispatches on
 * whichever subcommand parsed. Each run method gets the shared daemon client through daemon(),
 * which prints its own error when the daemon does not answer. show reads the settings record and
 * formats it, and set turns the given options into a partial change dictionary and sends it. test
 * widens the client's timeouts from the stored step limit before asking the daemon to send a
 * message.
 */
#include "cli/MailCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "cli/TidemarkCommand.h"
#include "mail/NVMailSender.h"
#include "platform/SecretInput.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"

namespace tdm {

namespace {

// The settings' keys beside the sender's own (see KWRMailSettings in the daemon).
constexpr const char* kMailSettingsKey = "mailSettings";
constexpr const char* kReportEnabledKey = "mailReportEnabled";
constexpr const char* kOnlyOnFailureKey = "mailReportOnlyOnFailure";
constexpr const char* kRemoveLoginKey = "Remove Login";
constexpr const char* kHasPasswordKey = "Has Password";
// Upper limit in bytes passed to readFile for the --trust-certificate PEM file.
constexpr uint64_t kMaxCertificateFile = 64 * 1024;

struct AuthName {
  const char* name;
  int type;
};
// Shared by show, which maps a stored number back to a name, and by set, which maps the option's
// name to the number it stores.
constexpr AuthName kAuthNames[] = {
    {"detect", NVMailSender::kAuthDetect},    {"none", NVMailSender::kAuthNone},
    {"login", NVMailSender::kAuthLogin},      {"plain", NVMailSender::kAuthPlain},
    {"cram-md5", NVMailSender::kAuthCramMD5}, {"digest-md5", NVMailSender::kAuthDigestMD5},
};

std::string authName(const Value& type) {
  for (const AuthName& a : kAuthNames) {
    if (type.isInteger() && type.asInt() == a.type) return a.name;
  }
  // A missing, non-integer or unknown value is shown as "none".
  return "none";
}

}  // namespace

MailCommands::MailCommands(CLI::App& parent, std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {
  CLI::App* mail = parent.add_subcommand("mail", "Your mail reports of runs.");
  // Exactly one of show, set or test must follow "mail", which is what lets execute treat the
  // remaining case as test.
  mail->require_subcommand(1);
  show_ = mail->add_subcommand("show", "Print your mail settings (never the password).");
  set_ = mail->add_subcommand("set", "Change your mail settings; the others stay as they are.");
  // Options bound to std::optional stay empty unless given, which is how change() tells a setting
  // to leave alone from one to change.
  set_->add_option("--server", server_, "the mail server, HOST or HOST:PORT (\"\" removes it)");
  set_->add_option("--port", port_, "the server's port")->check(CLI::Range(1, 65535));
  set_->add_option("--from", from_, "the sender's address");
  set_->add_option("--to", to_, "a recipient's address (repeat for more; replaces the list)");
  set_->add_option("--security", security_,
                   "none, starttls (upgrade after connecting) or tls (from the first byte)")
      ->check(CLI::IsMember({"none", "starttls", "tls"}));
  set_->add_option("--auth", auth_,
                   "how to log in: detect, none, login, plain, cram-md5, "
                   "digest-md5")
      ->check(CLI::IsMember({"detect", "none", "login", "plain", "cram-md5", "digest-md5"}));
  set_->add_option("--login", login_, "the login's user name");
  set_->add_flag("--password", password_,
                 "read the login's password from standard input (typed without echo on a "
                 "terminal)");
  set_->add_flag("--no-login", noLogin_, "forget the stored login and password");
  set_->add_option("--trust-certificate", certificate_,
                   "a PEM file holding the one certificate to trust for the server instead of "
                   "the system's (\"\" trusts the system's again)");
  set_->add_option("--timeout", timeout_, "seconds each step of the exchange may take");
  set_->add_option("--report", report_, "when to mail a report: always, failures or never")
      ->check(CLI::IsMember({"always", "failures", "never"}));
  test_ = mail->add_subcommand("test", "Send a test message with your mail settings.");
}

bool MailCommands::chosen() const {
  return show_->parsed() || set_->parsed() || test_->parsed();
}

// Expects chosen() to have been true; anything that is neither show nor set is run as test.
int MailCommands::execute() {
  if (show_->parsed()) return runShow();
  if (set_->parsed()) return runSet();
  return runTest();
}

int MailCommands::fail(const std::string& message) {
  err_ << "tidemark: " << message << "\n";
  return TidemarkCommand::kFailure;
}

KWRDaemonCommunicationManager* MailCommands::daemon() {
  auto& manager = KWRDaemonCommunicationManager::sharedInstance();
  if (!manager.isKeepwelldReady()) {
    fail("the daemon does not answer (start it with \"tidemark daemon\" or its service)");
    return nullptr;
  }
  return &manager;
}

int MailCommands::runShow() {
  KWRDaemonCommunicationManager* manager = daemon();
  if (manager == nullptr) return TidemarkCommand::kFailure;
  auto reply = manager->sendMessage(KWRDaemonMessageMailSettings);
  if (!reply.value || !reply.value->isDictionary()) {
    return fail("the daemon did not send your mail settings");
  }
  const Value& record = *reply.value;
  const Value& mail = record[kMailSettingsKey];
  auto line = [&](const char* label, const std::string& text) {
    out_ << label << ": " << (text.empty() ? "(not set)" : text) << "\n";
  };
  std::string server = mail[NVMAILSENDER_HOSTNAME].asString();
  // The port is appended only when a server is set, giving for instance HOST port 587.
  if (!server.empty() && mail[NVMAILSENDER_PORTNUMBER].isInteger()) {
    server += " port " + std::to_string(mail[NVMAILSENDER_PORTNUMBER].asInt());
  }
  line("Server", server);
  std::string security = "none";
  // Whether a secure server upgrades after connecting or uses TLS from the start is read back
  // through an NVMailSender built from the same dictionary, not from a key here.
  if (mail[NVMAILSENDER_IS_SECURE].asBool()) {
    NVMailSender sender(mail.asDictionary());
    security = sender.starttls() ? "starttls" : "tls";
  }
  line("Security", security);
  line("Trusted certificate", mail[NVMAILSENDER_TRUSTED_CERTIFICATE].isString()
                                  ? "one certificate of its own"
                                  : "the system's");
  line("From", mail[NVMAILSENDER_SENDER].asString());
  std::string recipients;
  for (const Value& r : mail[NVMAILSENDER_RECIPIENTS].asArray())
    recipients += (recipients.empty() ? "" : ", ") + r.asString();
  line("To", recipients);
  line("Login method", authName(mail[NVMAILSENDER_AUTHORIZATION_TYPE]));
  line("Login", mail[NVMAILSENDER_LOGIN].asString());
  // Only the daemon's has-password flag is shown, so the password itself never reaches this
  // output.
  line("Password", mail[kHasPasswordKey].asBool() ? "set" : "");
  if (mail[NVMAILSENDER_TIMEOUT].isNumber()) {
    // std::to_string prints six decimals, so a limit of 30 shows as "30.000000 s per step".
    line("Timeout", std::to_string(mail[NVMAILSENDER_TIMEOUT].asDouble()) + " s per step");
  }
  std::string report = "never";
  if (record[kReportEnabledKey].asBool()) {
    report = record[kOnlyOnFailureKey].asBool() ? "after failed runs" : "after every run";
  }
  line("Reports", report);
  return TidemarkCommand::kSuccess;
}

std::optional<Dictionary> MailCommands::change() {
  Dictionary mail;
  if (server_) mail.set(NVMAILSENDER_HOSTNAME, *server_);
  if (port_) mail.set(NVMAILSENDER_PORTNUMBER, int64_t{*port_});
  if (from_) mail.set(NVMAILSENDER_SENDER, *from_);
  if (!to_.empty()) {
    Array recipients;
    for (const std::string& r : to_)
      recipients.push_back(Value(r));
    mail.set(NVMAILSENDER_RECIPIENTS, std::move(recipients));
  }
  if (security_) {
    // "none" stores not-secure and leaves the STARTTLS key out; "tls" stores secure with STARTTLS
    // false, and "starttls" stores secure with STARTTLS true.
    mail.set(NVMAILSENDER_IS_SECURE, *security_ != "none");
    if (*security_ != "none") mail.set(NVMAILSENDER_SECURE_STARTTLS, *security_ == "starttls");
  }
  if (auth_) {
    for (const AuthName& a : kAuthNames) {
      // The option's membership check lists exactly the names in kAuthNames, so a given --auth
      // always sets the type.
      if (*auth_ == a.name) mail.set(NVMAILSENDER_AUTHORIZATION_TYPE, int64_t{a.type});
    }
  }
  // Checked before the password prompt, so a conflicting command fails without asking for input.
  if (noLogin_ && (login_ || password_)) {
    fail("--no-login goes with neither --login nor --password");
    return std::nullopt;
  }
  if (noLogin_) mail.set(kRemoveLoginKey, true);
  if (login_) mail.set(NVMAILSENDER_LOGIN, *login_);
  if (password_) {
    std::string error;
    auto password = readSecretLine("Mail password: ", &error);
    if (!password) {
      fail("no password: " + error);
      return std::nullopt;
    }
    if (password->empty()) {
      fail("the password is empty");
      return std::nullopt;
    }
    mail.set(NVMAILSENDER_PASSWORD, std::move(*password));
  }
  if (certificate_) {
    std::string pem;
    // An empty --trust-certificate argument sends an empty string, which the option's help
    // describes as trusting the system's certificates again. Otherwise the file's text is sent,
    // read with a cap of kMaxCertificateFile bytes.
    if (!certificate_->empty()) {
      std::string error;
      if (!readFile(*certificate_, &pem, &error, kMaxCertificateFile)) {
        fail("cannot read " + *certificate_ + ": " + error);
        return std::nullopt;
      }
    }
    mail.set(NVMAILSENDER_TRUSTED_CERTIFICATE, pem);
  }
  if (timeout_) mail.set(NVMAILSENDER_TIMEOUT, *timeout_);

  Dictionary change;
  if (!mail.empty()) change.set(kMailSettingsKey, std::move(mail));
  // always gives enabled and not only-on-failure, failures sets both true, and never sets both
  // false.
  if (report_) {
    change.set(kReportEnabledKey, *report_ != "never");
    change.set(kOnlyOnFailureKey, *report_ == "failures");
  }
  // Reached only when no option was given, since each given option adds at least one key.
  if (change.empty()) {
    fail("\"mail set\" needs at least one setting (see tidemark mail set --help)");
    return std::nullopt;
  }
  return change;
}

int MailCommands::runSet() {
  // Options are checked before the daemon is contacted, so bad usage is reported even when the
  // daemon is down. Any nullopt from change() is answered as a usage error, including an
  // unreadable certificate or password.
  auto settings = change();
  if (!settings) return TidemarkCommand::kUsageError;
  KWRDaemonCommunicationManager* manager = daemon();
  if (manager == nullptr) return TidemarkCommand::kFailure;
  auto reply = manager->sendMessage(KWRDaemonMessageSetMailSettings, Value(std::move(*settings)));
  if (!reply.value || !reply.value->isDictionary()) {
    return fail("the daemon did not take the change");
  }
  // A dictionary reply carrying the error key means the daemon rejected the change; its text is
  // passed on.
  if (reply.value->has(KWRMailSettingsErrorKey)) {
    return fail("the daemon refused the change: " +
                (*reply.value)[KWRMailSettingsErrorKey].asString());
  }
  out_ << "Mail settings changed.\n";
  return TidemarkCommand::kSuccess;
}

int MailCommands::runTest() {
  KWRDaemonCommunicationManager* manager = daemon();
  if (manager == nullptr) return TidemarkCommand::kFailure;
  // The daemon answers once the exchange with the server is over, which each step's time
  // limit bounds.
  auto settings = manager->sendMessage(KWRDaemonMessageMailSettings);
  // A missing or non-numeric stored timeout falls back to the sender's default step limit.
  double step = NVMailSender::kDefaultStepTimeout;
  if (settings.value && (*settings.value)[kMailSettingsKey][NVMAILSENDER_TIMEOUT].isNumber()) {
    step = (*settings.value)[kMailSettingsKey][NVMAILSENDER_TIMEOUT].asDouble();
  }
  // The reply wait is the worst-case exchange length plus kTestReplyMargin: a stored limit of 20
  // s, for example, gives 20 times kStepsPerExchange plus 30 seconds. It is set before the send
  // below so that the wider limit applies to that message.
  manager->setTimeouts(10, step * NVMailSender::kStepsPerExchange + kTestReplyMargin);
  out_ << "Sending a test message...\n" << std::flush;
  auto reply = manager->sendMessage(KWRDaemonMessageSendTestMail);
  if (!reply.value || !reply.value->isDictionary()) {
    return fail("the daemon did not say how the test went");
  }
  const Value& outcome = *reply.value;
  // A missing result reads as -1, which counts as failure; only 0 gives a zero status.
  int64_t result = outcome[KWRMailTestResultKey].asInt(-1);
  out_ << "Result " << result << ": " << outcome[KWRMailTestTextKey].asString() << "\n";
  std::string detail = outcome[KWRMailTestDetailKey].asString();
  if (result != 0 && !detail.empty()) out_ << "Detail: " << detail << "\n";
  return result == 0 ? TidemarkCommand::kSuccess : TidemarkCommand::kFailure;
}

}  // namespace tdm
