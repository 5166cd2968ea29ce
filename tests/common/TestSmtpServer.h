// Real SMTP servers on 127.0.0.1 for the mail tests (tests/mail/smtp_test_server.py, run with
// /usr/bin/python3 and aiosmtpd), with certificates from a test CA made here with OpenSSL.
// Each listener is one kind of server (see the script); the messages they accept are read back
// decoded by Python's own mail parser.
#ifndef TIDEMARK_TESTS_COMMON_TESTSMTPSERVER_H_
#define TIDEMARK_TESTS_COMMON_TESTSMTPSERVER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "common/TestProcess.h"
#include "support/Value.h"

namespace tdm::test {

class TestSmtpServer {
 public:
  // The accounts every listener takes.
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "Pässwörd 1";

  // Null with the reason when the servers cannot run here (no python3 or aiosmtpd).
  static std::unique_ptr<TestSmtpServer> start(std::string* reason);
  ~TestSmtpServer();

  int port(const std::string& listener) const;
  // A port on which nothing listens.
  int closedPort() const { return closedPort_; }
  // PEM text: the test CA, and the self-signed certificate of the "tlsself" listener.
  const std::string& caCertificate() const { return caCertificate_; }
  const std::string& selfCertificate() const { return selfCertificate_; }

  // The messages received so far, oldest first, as the script records them ("subject",
  // "from", "to", "mail_from", "rcpt_tos", "login", "content_type", "parts" {"plain",
  // "html"} -> {"content", "charset"}, "raw").
  std::vector<Dictionary> messages() const;
  // Forgets the messages received so far.
  void clearMessages();

 private:
  TestSmtpServer() = default;

  ScratchFolder folder_;
  std::unique_ptr<TestProcess> process_;
  std::map<std::string, int> ports_;
  int closedPort_ = 0;
  std::string caCertificate_;
  std::string selfCertificate_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_TESTSMTPSERVER_H_
