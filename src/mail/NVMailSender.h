// The daemon's SMTP client: one message per connection. It connects (TLS from the first byte,
// or STARTTLS after EHLO), greets with EHLO, logs in with LOGIN, PLAIN, CRAM-MD5 or DIGEST-MD5
// (chosen by setting or from what the server offers), sends MAIL FROM, RCPT TO and DATA with a
// MIME message, and quits. Every outcome is a result number (0 is success, see Result and
// resultText).
//
// Replies are read whole (several lines, over any number of reads) and a reply counts as an
// acceptance only when it carries the code the step expects. Every step has a deadline
// (kDefaultStepTimeout, or the "Timeout" setting), and so has the whole exchange
// (kStepsPerExchange steps' worth), so that a silent server cannot hold the caller. The
// server's certificate and name are verified (see MailTransport).
//
// Log lines and lastError() never hold the login's password, nor a command that carries it.
//
// One sender per message, used by one thread.
#ifndef TIDEMARK_MAIL_NVMAILSENDER_H_
#define TIDEMARK_MAIL_NVMAILSENDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/MailTransport.h"
#include "mail/MimeMessage.h"
#include "mail/SmtpReply.h"
#include "support/Value.h"

// Keys of the settings dictionary.
inline constexpr const char* NVMAILSENDER_SUBJECT = "Subject";
// Text, or a dictionary: NVMAILSENDER_BODY_TEXT, NVMAILSENDER_BODY_HTML (text) and
// NVMAILSENDER_BODY_ATTACHMENTS (array of dictionaries with the three attachment keys).
inline constexpr const char* NVMAILSENDER_BODY = "Body";
inline constexpr const char* NVMAILSENDER_BODY_TEXT = "Text";
inline constexpr const char* NVMAILSENDER_BODY_HTML = "HTML";
inline constexpr const char* NVMAILSENDER_BODY_ATTACHMENTS = "Attachments";
inline constexpr const char* NVMAILSENDER_SENDER = "Sender";
inline constexpr const char* NVMAILSENDER_RECIPIENTS = "Recipients";
// A host name, optionally followed by ":" and a port ("[address]:port" for IPv6 addresses).
inline constexpr const char* NVMAILSENDER_HOSTNAME = "Host Name";
inline constexpr const char* NVMAILSENDER_PORTNUMBER = "Port Number";
inline constexpr const char* NVMAILSENDER_AUTHORIZATION_TYPE = "Auth Type";
inline constexpr const char* NVMAILSENDER_IS_SECURE = "Is Secure";
inline constexpr const char* NVMAILSENDER_SECURE_STARTTLS = "Use STARTTLS";
inline constexpr const char* NVMAILSENDER_LOGIN = "Login";
inline constexpr const char* NVMAILSENDER_PASSWORD = "Password";
inline constexpr const char* NVMAILSENDER_CONTENT_TYPE = "Content Type";
inline constexpr const char* NVMAILSENDER_ATTACHEMENT_FILENAME = "Filename";
inline constexpr const char* NVMAILSENDER_ATTACHEMENT_MIMETYPE = "Mimetype";
inline constexpr const char* NVMAILSENDER_ATTACHEMENT_DATA = "Data";
// A PEM certificate to trust instead of the system's trusted certificates (a server with a
// certificate of its own making).
inline constexpr const char* NVMAILSENDER_TRUSTED_CERTIFICATE = "Trusted Certificate";
// Seconds each step may take.
inline constexpr const char* NVMAILSENDER_TIMEOUT = "Timeout";

class NVMailSender {
 public:
  using MailTransport = tdm::mail::MailTransport;
  using SmtpReply = tdm::mail::SmtpReply;

  enum Result : int {
    kSuccess = 0,
    kNoHostOrDomain = 1,
    kEmptyHost = 2,
    kBadAddress = 3,
    kNoPassword = 5,
    kEmptyPassword = 6,
    kUnreachable = 8,
    kConnectionFailed = 10,
    kRefused = 11,
    kChallengeFailed = 12,
    kLoginRejected = 13,
    kPasswordRejected = 14,
    kAuthRefused = 16,
    kOpenFailed = 17,
    kBadBody = 18,
    kBodyFailed = 32,
    kStartTlsFailed = 33,
    kTlsFailed = 34,
    kUntrusted = 35,
  };
  enum AuthType : int {
    kAuthDetect = -2,
    kAuthNone = -1,
    kAuthLogin = 0,
    kAuthPlain = 1,
    kAuthCramMD5 = 2,
    kAuthDigestMD5 = 4,
  };

  static constexpr int kDefaultPort = 25;
  static constexpr double kDefaultStepTimeout = 60;
  static constexpr int kStepsPerExchange = 10;

  // What a result number means, for people.
  static std::string resultText(int result);

  // Sends the message the settings describe. 32 without settings. *detail (when given)
  // receives the reason of a failure.
  static int sendMailWithAttributes(const tdm::Dictionary& settings, std::string* detail = nullptr);

  // A sender configured from the settings (the message keys are not read here).
  explicit NVMailSender(const tdm::Dictionary& settings);
  ~NVMailSender();
  NVMailSender(const NVMailSender&) = delete;
  NVMailSender& operator=(const NVMailSender&) = delete;

  // Connects, logs in and sends; the connection is closed afterwards.
  int sendMailTo(const std::vector<std::string>& recipients, const std::string& subject,
                 const tdm::Value& body);
  int sendMailWithSubject(const std::string& subject, const tdm::Value& body);
  // Connects and logs in, and sends only when asked.
  int checkMailSettingsAndSending(bool send, const std::string& subject, const tdm::Value& body);
  int checkMailSetting();
  void disconnect();

  // "host:port" splits at the last ":" (an IPv6 address stays whole, or is written
  // "[address]:port").
  void setHostName(const std::string& host);
  void setPortNumber(int port);
  // While secure, ports 25 and 587 use STARTTLS and every other port TLS from the first byte;
  // setStarttls overrides that.
  void setSecure(bool secure);
  void setStarttls(bool starttls) { starttls_ = starttls; }
  void setAuthType(int type) { authType_ = type; }
  void setStepTimeout(double seconds);

  const std::string& hostName() const { return hostName_; }
  int portNumber() const { return portNumber_; }
  bool secure() const { return secure_; }
  bool starttls() const { return starttls_; }
  int authType() const { return authType_; }
  // The reason for the last failure ("" after a success).
  const std::string& lastError() const { return lastError_; }

  // The mechanism chosen from an EHLO reply (DIGEST-MD5, then CRAM-MD5, PLAIN, LOGIN), or
  // kAuthNone when it offers none of them.
  static int detectAuthType(const SmtpReply& ehlo);

 private:
  int connect();
  int authenticate();
  int sendMessage(const std::vector<std::string>& recipients, const std::string& subject,
                  const tdm::mail::MailBody& body);
  int ehlo();
  int authLogin();
  int authPlain();
  int authCramMD5();
  int authDigestMD5();

  // Writes a command line; false (with the reason logged) when it cannot be sent.
  bool writeLine(std::string_view line);
  // Reads the next whole reply; false when none came in time or it was malformed.
  bool readReply(SmtpReply* reply);
  // Writes a command and reads its reply; false as writeLine.
  bool exchange(std::string_view line, SmtpReply* reply, bool* replied);
  // Logs "SMTP: <text>" and keeps it as the reason; returns result.
  int fail(int result, const std::string& text);
  MailTransport::Deadline stepDeadline() const;

  std::string hostName_;
  bool hostNameSet_ = false;
  int portNumber_ = kDefaultPort;
  std::string sender_;
  std::vector<std::string> recipients_;
  int authType_ = kAuthNone;
  std::string login_;
  std::string password_;
  bool passwordSet_ = false;
  std::string contentType_ = "multipart/mixed";
  bool secure_ = false;
  bool starttls_ = false;
  std::string trustedCertificate_;
  double stepTimeout_ = kDefaultStepTimeout;

  std::unique_ptr<MailTransport> transport_;
  tdm::mail::SmtpReplyParser parser_;
  SmtpReply lastEhlo_;
  MailTransport::Deadline exchangeDeadline_;
  std::string lastError_;
};

#endif  // TIDEMARK_MAIL_NVMAILSENDER_H_
