/*
 * Sends mail over SMTP from settings held in the sender object, opening a new connection for each
 * send or settings check. checkMailSettingsAndSending checks the body and recipients, then runs
 * connect (TCP, plus TLS at once when set), authenticate (greeting, EHLO, optional STARTTLS and a
 * second EHLO, then a login method) and sendMessage (MAIL FROM, RCPT TO, DATA, the message, QUIT),
 * and disconnects in every case. Each step returns an int result code; fail stores the reason in
 * lastError_ and logs it. Every exchange reads through the shared reply parser, and each wait is
 * bounded by a step deadline that is itself capped by a deadline for the whole session, set in
 * connect.
 */
#include "mail/NVMailSender.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "mail/MailDigests.h"
#include "mail/MailEncoding.h"
#include "support/Log.h"

namespace {

using tdm::mail::SmtpReply;

// 220 is the code for both the server's greeting and its readiness to start TLS after STARTTLS.
constexpr int kReplyReady = 220;
constexpr int kReplyAuthenticated = 235;
// An address longer than 254 characters is rejected.
constexpr size_t kMaxAddressLength = 254;

std::string trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  // Input made only of white space gives an empty string.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An address as it goes into a command and a header: plain ASCII without spaces, angle
// brackets or anything else that could end the command or the header early.
bool isUsableAddress(const std::string& address) {
  if (address.empty() || address.size() > kMaxAddressLength) return false;
  return std::all_of(address.begin(), address.end(), [](char c) {
    // Space, controls, DEL and every non-ASCII byte fall outside the allowed range. So "a b@x" and
    // "<a@x>" are both rejected, while "a.b+c@x" passes.
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F &&
           std::string_view("<>()[],;:\\\"").find(c) == std::string_view::npos;
  });
}

// The text of a setting given as text or as UTF-8 bytes.
std::string textOf(const tdm::Value& value) {
  // Only data values are read as bytes; every other value is read as a string.
  return value.isData() ? value.asData() : value.asString();
}

// DIGEST-MD5 challenge directives: key=value or key="quoted, with \"escapes\"".
std::map<std::string, std::string> parseDirectives(std::string_view text) {
  // Example: realm="r",nonce="a\"b",qop="auth,auth-int",charset=utf-8 gives REALM=r, NONCE=a"b,
  // QOP=auth,auth-int and CHARSET=utf-8. Keys are upper-cased, so lookups use "NONCE" and never
  // "nonce".
  std::map<std::string, std::string> directives;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ',' || text[at] == ' ' || text[at] == '\t'))
      at++;
    size_t equals = text.find('=', at);
    // Text after the last '=' that holds no further '=' ends the parse; whatever came before is
    // kept.
    if (equals == std::string_view::npos) break;
    std::string key = upper(trimmed(text.substr(at, equals - at)));
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      for (at++; at < text.size() && text[at] != '"'; at++) {
        // A backslash is dropped and the character after it is taken as it is, so \" does not end
        // the value.
        if (text[at] == '\\' && at + 1 < text.size()) at++;
        value.push_back(text[at]);
      }
      // This skips the closing quote. An unterminated quote runs to the end of the text.
      at++;
    } else {
      size_t comma = text.find(',', at);
      if (comma == std::string_view::npos) comma = text.size();
      value = trimmed(text.substr(at, comma - at));
      at = comma;
    }
    // The first realm offered is the one used; other directives appear once.
    directives.emplace(key, value);
  }
  return directives;
}

std::string quoted(const std::string& text) {
  // The escaping is the reverse of parseDirectives: quotes and backslashes get a backslash in
  // front.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

bool listsToken(const std::string& list, const std::string& token) {
  size_t at = 0;
  // Example: "auth-int, auth" with token "auth" gives the items "AUTH-INT" and then "AUTH", which
  // matches. The comparison ignores case and surrounding spaces, and an empty list is checked as
  // one empty item.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (upper(trimmed(std::string_view(list).substr(at, comma - at))) == upper(token)) return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace

std::string NVMailSender::resultText(int result) {
  // Unknown codes still give a readable text, with the number in it.
  switch (result) {
    case kSuccess:
      return "The message was sent.";
    case kNoHostOrDomain:
      return "No mail server or no sender address is set.";
    case kEmptyHost:
      return "The mail server's name is empty.";
    case kBadAddress:
      return "There is no recipient, or an address is not a plain mail address.";
    case kNoPassword:
      return "A login is set but no password.";
    case kEmptyPassword:
      return "The password is empty.";
    case kUnreachable:
      return "The mail server's name cannot be resolved.";
    case kConnectionFailed:
      return "The mail server did not greet, or a command could not be sent to it.";
    case kRefused:
      return "The mail server refused a command or the message, or stopped answering.";
    case kChallengeFailed:
      return "The mail server refused the login (CRAM-MD5 or DIGEST-MD5).";
    case kLoginRejected:
      return "The mail server refused the user name.";
    case kPasswordRejected:
      return "The mail server refused the password.";
    case kAuthRefused:
      return "The mail server refused the login, or offers no login method this program knows.";
    case kOpenFailed:
      return "No connection to the mail server could be opened.";
    case kBadBody:
      return "The message body is not text.";
    case kBodyFailed:
      return "No settings were given, or the message could not be written to the server.";
    case kStartTlsFailed:
      return "The mail server refused STARTTLS.";
    case kTlsFailed:
      return "No secure connection to the mail server could be set up.";
    case kUntrusted:
      return "The mail server's certificate is not trusted for its name.";
    default:
      return "Unknown mail result " + std::to_string(result) + ".";
  }
}

int NVMailSender::sendMailWithAttributes(const tdm::Dictionary& settings, std::string* detail) {
  // An empty dictionary is refused before a sender is built, so nothing is resolved or connected.
  if (settings.empty()) {
    if (detail != nullptr) *detail = "no settings";
    return kBodyFailed;
  }
  NVMailSender sender(settings);
  int result = sender.sendMailWithSubject(settings.get(NVMAILSENDER_SUBJECT).asString(),
                                          settings.get(NVMAILSENDER_BODY));
  // The detail is set on success too; it then holds whatever lastError_ was left with.
  if (detail != nullptr) *detail = sender.lastError();
  return result;
}

NVMailSender::NVMailSender(const tdm::Dictionary& settings) {
  // The host is set before the port setting is read. A port written in the host ("name:587") is
  // therefore overridden by an explicit port number, and setSecure, called later, works out
  // STARTTLS from the port that finally holds.
  if (const tdm::Value* host = settings.find(NVMAILSENDER_HOSTNAME)) {
    setHostName(host->asString());
  }
  if (settings.get(NVMAILSENDER_PORTNUMBER).isNumber()) {
    setPortNumber(static_cast<int>(settings.get(NVMAILSENDER_PORTNUMBER).asInt()));
  }
  sender_ = trimmed(settings.get(NVMAILSENDER_SENDER).asString());
  for (const tdm::Value& recipient : settings.get(NVMAILSENDER_RECIPIENTS).asArray()) {
    recipients_.push_back(recipient.asString());
  }
  if (settings.get(NVMAILSENDER_AUTHORIZATION_TYPE).isNumber()) {
    authType_ = static_cast<int>(settings.get(NVMAILSENDER_AUTHORIZATION_TYPE).asInt());
  }
  login_ = textOf(settings.get(NVMAILSENDER_LOGIN));
  if (const tdm::Value* password = settings.find(NVMAILSENDER_PASSWORD)) {
    password_ = textOf(*password);
    // A password value that is neither a string nor data counts as no password, which later gives
    // kNoPassword.
    passwordSet_ = password->isString() || password->isData();
  }
  if (settings.get(NVMAILSENDER_CONTENT_TYPE).isString()) {
    contentType_ = settings.get(NVMAILSENDER_CONTENT_TYPE).asString();
  }
  setSecure(settings.get(NVMAILSENDER_IS_SECURE).asBool());
  if (settings.get(NVMAILSENDER_SECURE_STARTTLS).isBool()) {
    // An explicit STARTTLS setting comes after setSecure and so overrides the choice it made from
    // the port.
    starttls_ = settings.get(NVMAILSENDER_SECURE_STARTTLS).asBool();
  }
  // When this is empty, startTls uses the system's trusted certificates.
  trustedCertificate_ = settings.get(NVMAILSENDER_TRUSTED_CERTIFICATE).asString();
  if (settings.get(NVMAILSENDER_TIMEOUT).isNumber()) {
    setStepTimeout(settings.get(NVMAILSENDER_TIMEOUT).asDouble());
  }
}

NVMailSender::~NVMailSender() {
  disconnect();
  // The password is cleansed after disconnect, so that no use of it can come later.
  tdm::mail::cleanse(password_);
}

void NVMailSender::setHostName(const std::string& text) {
  // The flag is set even for empty text. That lets connect tell "never set" (kNoHostOrDomain)
  // apart from "empty" (kEmptyHost).
  hostNameSet_ = true;
  std::string host = trimmed(text);
  // Examples: "[::1]:2525" gives host "::1" and port 2525; "host:465" gives host "host" and port
  // 465. A bare "::1" has more than one colon and is kept whole, and "[::1" without its ']' keeps
  // the bracket.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string::npos) {
      std::string rest = host.substr(close + 1);
      host = host.substr(1, close - 1);
      if (rest.size() > 1 && rest[0] == ':') setPortNumber(std::atoi(rest.c_str() + 1));
    }
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    size_t colon = host.rfind(':');
    std::string port = host.substr(colon + 1);
    host.resize(colon);
    bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A port that is not 1 to 5 digits is dropped from the host but leaves the port number
    // unchanged.
    if (digits) setPortNumber(std::atoi(port.c_str()));
  }
  hostName_ = host;
}

void NVMailSender::setPortNumber(int port) {
  // An out-of-range port is ignored and the previous one kept.
  if (port <= 0 || port > 65535) return;
  portNumber_ = port;
  // Only a secure sender changes starttls_: ports 25 and 587 get STARTTLS, and any other port, 465
  // for example, gets TLS from the start.
  if (secure_) starttls_ = port == 25 || port == 587;
}

void NVMailSender::setSecure(bool secure) {
  secure_ = secure;
  if (secure_) starttls_ = portNumber_ == 25 || portNumber_ == 587;
}

void NVMailSender::setStepTimeout(double seconds) {
  // Out-of-range values are clamped to between 50 ms and 10 minutes rather than rejected.
  stepTimeout_ = std::clamp(seconds, 0.05, 600.0);
}

int NVMailSender::fail(int result, const std::string& text) {
  // The code is returned as given, so callers can write "return fail(...)".
  lastError_ = text;
  tdm::log::log("SMTP: {}", text);
  return result;
}

NVMailSender::MailTransport::Deadline NVMailSender::stepDeadline() const {
  // Example: with a 30 s step timeout the deadline is now + 30 s, but never later than the
  // deadline of the whole session.
  auto step = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(stepTimeout_));
  return std::min(step, exchangeDeadline_);
}

bool NVMailSender::writeLine(std::string_view line) {
  // The copy may hold a base64 password, so it is cleansed whether or not the write succeeded.
  std::string bytes(line);
  bytes += "\r\n";
  bool written =
      transport_ && transport_->write(bytes, stepDeadline()) == MailTransport::Status::Ok;
  tdm::mail::cleanse(bytes);
  return written;
}

bool NVMailSender::readReply(SmtpReply* reply) {
  // With no transport, after disconnect or before connect, nothing can be read.
  if (!transport_) return false;
  // One deadline covers all the reads of one reply, however many chunks it arrives in.
  MailTransport::Deadline deadline = stepDeadline();
  for (;;) {
    // The state is checked before reading, because an earlier read may already have brought a
    // complete reply that is still in the parser.
    switch (parser_.state()) {
      case tdm::mail::SmtpReplyParser::State::Complete:
        *reply = parser_.take();
        return true;
      case tdm::mail::SmtpReplyParser::State::Malformed:
        lastError_ = "malformed reply: " + parser_.problem();
        return false;
      case tdm::mail::SmtpReplyParser::State::NeedMore:
        break;
    }
    char buffer[4096];
    size_t count = 0;
    if (transport_->read(buffer, sizeof buffer, &count, deadline) != MailTransport::Status::Ok) {
      lastError_ = transport_->lastError();
      return false;
    }
    // The parser collects bytes across reads and across replies until a reply is complete.
    parser_.feed(std::string_view(buffer, count));
  }
}

bool NVMailSender::exchange(std::string_view line, SmtpReply* reply, bool* replied) {
  *replied = false;
  // The result is false only when the line could not be written. A missing reply returns true with
  // *replied false.
  if (!writeLine(line)) return false;
  *replied = readReply(reply);
  // The reply is emptied so that callers see code 0 rather than a stale reply.
  if (!*replied) *reply = SmtpReply{};
  return true;
}

// --- Connecting ---

int NVMailSender::connect() {
  disconnect();
  lastError_.clear();
  // The whole session, from connecting to QUIT, gets stepTimeout_ × kStepsPerExchange, which
  // stepDeadline then enforces.
  exchangeDeadline_ = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(stepTimeout_ * kStepsPerExchange));
  // The settings are checked before any network activity, and in this order, so each problem maps
  // to its own result code.
  if (!hostNameSet_) return fail(kNoHostOrDomain, "Server hostname not specified");
  if (hostName_.empty()) return fail(kEmptyHost, "Server hostname empty");
  if (sender_.empty()) return fail(kNoHostOrDomain, "No domain specified");
  if (!isUsableAddress(sender_)) return fail(kBadAddress, "The sender is not a plain address");
  tdm::TcpConnection::ConnectFailure failure = tdm::TcpConnection::ConnectFailure::None;
  std::string error;
  auto connection = tdm::TcpConnection::connect(hostName_, static_cast<uint16_t>(portNumber_),
                                                stepDeadline(), &failure, &error);
  if (!connection) {
    // A failure to resolve the name is kResolvable-distinct: it gives kUnreachable, while every
    // other connect failure gives kOpenFailed.
    return fail(failure == tdm::TcpConnection::ConnectFailure::Resolve ? kUnreachable : kOpenFailed,
                "Server " + hostName_ + " is not reachable (" + error + ")");
  }
  transport_ = std::make_unique<MailTransport>(std::move(connection));
  // A fresh parser makes sure leftovers from an earlier session cannot be read as replies in this
  // one.
  parser_ = tdm::mail::SmtpReplyParser();
  // Secure without STARTTLS means TLS from the very first byte, before the greeting is read.
  if (secure_ && !starttls_) {
    auto tls = transport_->startTls(hostName_, trustedCertificate_, stepDeadline(), &error);
    if (tls != MailTransport::TlsFailure::None) {
      disconnect();
      return fail(tls == MailTransport::TlsFailure::Untrusted ? kUntrusted : kTlsFailed, error);
    }
  }
  return kSuccess;
}

void NVMailSender::disconnect() {
  // Destroying the transport also destroys the connection it owns; calling this twice is harmless.
  transport_.reset();
}

int NVMailSender::ehlo() {
  // The EHLO name is the domain part of the sender address, or the whole sender when it has no
  // '@'.
  std::string domain = sender_.substr(sender_.find_last_of('@') + 1);
  bool replied = false;
  // The reply is kept in lastEhlo_, because detectAuthType later reads the login methods from the
  // most recent EHLO.
  if (!exchange("EHLO " + domain, &lastEhlo_, &replied)) {
    return fail(kConnectionFailed, "Error while sending EHLO");
  }
  if (!replied || lastEhlo_.kind() != 2) {
    return fail(kRefused, "EHLO: " + (replied ? lastEhlo_.text() : lastError_));
  }
  return kSuccess;
}

int NVMailSender::authenticate() {
  SmtpReply greeting;
  // With implicit TLS the greeting arrives inside the secure session; with STARTTLS it arrives in
  // clear.
  if (!readReply(&greeting)) {
    return fail(kConnectionFailed, "Error while receiving the greeting (" + lastError_ + ")");
  }
  if (greeting.code != kReplyReady) return fail(kRefused, "Greeting: " + greeting.text());
  if (int result = ehlo()) return result;

  if (secure_ && starttls_) {
    SmtpReply reply;
    bool replied = false;
    if (!exchange("STARTTLS", &reply, &replied)) {
      return fail(kStartTlsFailed, "Error while sending STARTTLS");
    }
    if (!replied || reply.code != kReplyReady) {
      return fail(kStartTlsFailed, "STARTTLS: " + (replied ? reply.text() : lastError_));
    }
    // Whatever arrived before the secure session began was not protected by it.
    if (parser_.feed("") != tdm::mail::SmtpReplyParser::State::NeedMore) {
      return fail(kStartTlsFailed, "STARTTLS: the server sent more than its answer");
    }
    std::string error;
    auto tls = transport_->startTls(hostName_, trustedCertificate_, stepDeadline(), &error);
    if (tls != MailTransport::TlsFailure::None) {
      return fail(tls == MailTransport::TlsFailure::Untrusted ? kUntrusted : kTlsFailed, error);
    }
    // What the server offers may change once the session is secure (many offer logins only
    // then), and it expects to be greeted again.
    if (int result = ehlo()) return result;
  }

  // The detected type replaces kAuthDetect in authType_, so later sessions of the same sender use
  // it without detecting again.
  if (authType_ == kAuthDetect) authType_ = detectAuthType(lastEhlo_);
  // With no login set, no login is attempted at all, whatever the server offers.
  if (login_.empty()) return kSuccess;
  if (!passwordSet_) return fail(kNoPassword, "No password given for the login");
  if (password_.empty()) return fail(kEmptyPassword, "The password is empty");
  switch (authType_) {
    case kAuthLogin:
      return authLogin();
    case kAuthPlain:
      return authPlain();
    case kAuthCramMD5:
      return authCramMD5();
    case kAuthDigestMD5:
      return authDigestMD5();
    default:
      return fail(kAuthRefused, "No usable login method");
  }
}

// Example: the lines "SIZE 1000" and "AUTH LOGIN PLAIN CRAM-MD5" offer LOGIN, PLAIN and CRAM-MD5,
// and CRAM-MD5 is chosen. Methods from several AUTH lines are pooled, then picked in the fixed
// order DIGEST-MD5, CRAM-MD5, PLAIN, LOGIN.
int NVMailSender::detectAuthType(const SmtpReply& ehlo) {
  std::vector<std::string> offered;
  for (const std::string& line : ehlo.lines) {
    std::string text = upper(trimmed(line));
    // "AUTH PLAIN LOGIN", or the old form "AUTH=PLAIN LOGIN".
    if (text.rfind("AUTH", 0) != 0 || text.size() < 5 || (text[4] != ' ' && text[4] != '=')) {
      continue;
    }
    std::string list = text.substr(5);
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find_first_of(" \t", at);
      if (end == std::string::npos) end = list.size();
      if (end > at) offered.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  auto has = [&](const char* name) {
    return std::find(offered.begin(), offered.end(), name) != offered.end();
  };
  if (has("DIGEST-MD5")) return kAuthDigestMD5;
  if (has("CRAM-MD5")) return kAuthCramMD5;
  if (has("PLAIN")) return kAuthPlain;
  if (has("LOGIN")) return kAuthLogin;
  // kAuthNone falls to the default branch in authenticate, which gives kAuthRefused.
  return kAuthNone;
}

// --- Logging in ---

int NVMailSender::authLogin() {
  using tdm::mail::encodeBase64String;
  SmtpReply reply;
  bool replied = false;
  // A 334 reply is the server's prompt. The user name and then the password are each sent base64
  // on a line of their own, and only the last reply has to be 235.
  if (!exchange("AUTH LOGIN", &reply, &replied)) {
    return fail(kConnectionFailed, "Error while sending 'AUTH LOGIN'");
  }
  if (!replied || reply.code != 334) {
    return fail(kAuthRefused,
                "Error -> AUTH LOGIN (" + (replied ? reply.text() : lastError_) + ")");
  }
  if (!exchange(encodeBase64String(login_), &reply, &replied)) {
    return fail(kConnectionFailed, "Error while sending login");
  }
  if (!replied || reply.code != 334) {
    return fail(kLoginRejected, "Error -> Login (" + (replied ? reply.text() : lastError_) + ")");
  }
  std::string secret = encodeBase64String(password_);
  bool sent = exchange(secret, &reply, &replied);
  tdm::mail::cleanse(secret);
  if (!sent) return fail(kLoginRejected, "Error while sending password");
  if (!replied || reply.code != kReplyAuthenticated) {
    return fail(kPasswordRejected,
                "Error -> Password (" + (replied ? reply.text() : lastError_) + ")");
  }
  return kSuccess;
}

int NVMailSender::authPlain() {
  // No authorisation identity: the server takes the login's own.
  std::string credentials = std::string(1, '\0') + login_ + '\0' + password_;
  std::string secret = tdm::mail::encodeBase64String(credentials);
  tdm::mail::cleanse(credentials);
  SmtpReply reply;
  bool replied = false;
  bool sent = exchange("AUTH PLAIN " + secret, &reply, &replied);
  // A server that does not take the credentials on the command line asks for them.
  if (sent && replied && reply.code == 334) sent = exchange(secret, &reply, &replied);
  tdm::mail::cleanse(secret);
  if (!sent) return fail(kConnectionFailed, "Error while sending 'AUTH PLAIN'");
  if (!replied || reply.code != kReplyAuthenticated) {
    return fail(kAuthRefused,
                "Error -> AUTH PLAIN (" + (replied ? reply.text() : lastError_) + ")");
  }
  return kSuccess;
}

int NVMailSender::authCramMD5() {
  SmtpReply reply;
  bool replied = false;
  if (!exchange("AUTH CRAM-MD5", &reply, &replied)) {
    return fail(kConnectionFailed, "Error while sending AUTH CRAM-MD5");
  }
  if (!replied || reply.code != 334) {
    return fail(kAuthRefused,
                "Error -> AUTH CRAM-MD5 (" + (replied ? reply.text() : lastError_) + ")");
  }
  // The challenge is the first line of the 334 reply, base64-decoded. An empty or undecodable
  // challenge stops the login before anything is sent.
  auto challenge = tdm::mail::decodeBase64String(reply.lines.empty() ? "" : reply.lines[0]);
  if (!challenge || challenge->empty()) {
    return fail(kChallengeFailed, "Error -> unreadable challenge (" + reply.text() + ")");
  }
  std::string answer = tdm::mail::encodeBase64String(
      login_ + " " + tdm::mail::md5HashWithSecretKey(password_, *challenge));
  if (!exchange(answer, &reply, &replied))
    return fail(kConnectionFailed, "Error while sending 'AUTH'");
  if (!replied || reply.code != kReplyAuthenticated) {
    return fail(kChallengeFailed, "Error -> AUTH (" + (replied ? reply.text() : lastError_) + ")");
  }
  return kSuccess;
}

int NVMailSender::authDigestMD5() {
  using tdm::mail::hexMD55Hash;
  SmtpReply reply;
  bool replied = false;
  if (!exchange("AUTH DIGEST-MD5", &reply, &replied)) {
    return fail(kConnectionFailed, "Error while sending 'AUTH DIGEST-MD5'");
  }
  if (!replied || reply.code != 334) {
    return fail(kAuthRefused,
                "Error -> AUTH DIGEST-MD5 (" + (replied ? reply.text() : lastError_) + ")");
  }
  auto challenge = tdm::mail::decodeBase64String(reply.lines.empty() ? "" : reply.lines[0]);
  if (!challenge)
    return fail(kChallengeFailed, "Error -> unreadable challenge (" + reply.text() + ")");
  auto directives = parseDirectives(*challenge);
  // A missing nonce reads as empty through operator[] and is refused.
  std::string nonce = directives["NONCE"];
  if (nonce.empty())
    return fail(kChallengeFailed, "Error -> ticket too short (" + reply.text() + ")");
  // Without a qop directive, "auth" is assumed. A server that lists only "auth-int" or "auth-conf"
  // is refused, since only plain "auth" is done here.
  std::string qop = directives.count("QOP") ? directives["QOP"] : "auth";
  if (!listsToken(qop, "auth")) {
    return fail(kChallengeFailed, "Error -> the server asks for protection this program lacks");
  }
  // A missing realm gives an empty string, which is then used in A1 and in the reply.
  std::string realm = directives["REALM"];
  std::string cnonce = tdm::mail::randomHex(16);
  std::string digestUri = "smtp/" + hostName_;
  // nc stays 00000001 because each nonce is used for one response only.
  const std::string nc = "00000001";
  std::string a1 =
      tdm::mail::md5Hash(login_ + ":" + realm + ":" + password_) + ":" + nonce + ":" + cnonce;
  // A1 is cleansed at once because it holds a hash derived from the password; only ha1 is needed
  // after this.
  std::string ha1 = hexMD55Hash(a1);
  tdm::mail::cleanse(a1);
  // The same computation serves both directions, and only A2 differs: "AUTHENTICATE:" + uri for
  // the client's response, ":" + uri for the rspauth value the server must send back.
  auto response = [&](const std::string& a2) {
    return hexMD55Hash(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + hexMD55Hash(a2));
  };
  std::string text = "username=" + quoted(login_) + ",realm=" + quoted(realm) +
                     ",nonce=" + quoted(nonce) + ",nc=" + nc + ",cnonce=" + quoted(cnonce) +
                     ",digest-uri=" + quoted(digestUri) +
                     ",response=" + response("AUTHENTICATE:" + digestUri) + ",qop=auth";
  // The charset directive is echoed only when the server announced UTF-8.
  if (upper(directives["CHARSET"]) == "UTF-8") text += ",charset=utf-8";
  if (!exchange(tdm::mail::encodeBase64String(text), &reply, &replied)) {
    return fail(kConnectionFailed, "Error while sending AUTH");
  }
  if (replied && reply.code == 334) {
    // The server proves that it knows the password too; a server that cannot is not the one
    // the user set up.
    auto proof = tdm::mail::decodeBase64String(reply.lines.empty() ? "" : reply.lines[0]);
    auto answer = parseDirectives(proof.value_or(""));
    // A missing or undecodable proof gives an empty RSPAUTH, which never matches a computed
    // response.
    if (answer["RSPAUTH"] != response(":" + digestUri)) {
      return fail(kChallengeFailed, "Error -> AUTH DIGEST-MD5 (the server's proof is wrong)");
    }
    // The empty line acknowledges the server's proof; the final 235 is then checked below.
    if (!exchange("", &reply, &replied)) return fail(kConnectionFailed, "Error while sending AUTH");
  }
  if (!replied || reply.code != kReplyAuthenticated) {
    return fail(kChallengeFailed,
                "Error -> AUTH DIGEST-MD5 (" + (replied ? reply.text() : lastError_) + ")");
  }
  return kSuccess;
}

// --- Sending ---

int NVMailSender::sendMailTo(const std::vector<std::string>& recipients, const std::string& subject,
                             const tdm::Value& body) {
  // The given list replaces the configured recipients for this and any later send.
  recipients_ = recipients;
  return checkMailSettingsAndSending(true, subject, body);
}

int NVMailSender::sendMailWithSubject(const std::string& subject, const tdm::Value& body) {
  return checkMailSettingsAndSending(true, subject, body);
}

int NVMailSender::checkMailSetting() {
  // Connects and logs in with the current settings, but sends no message; the body and recipients
  // are not checked.
  return checkMailSettingsAndSending(false, {}, {});
}

int NVMailSender::checkMailSettingsAndSending(bool send, const std::string& subject,
                                              const tdm::Value& body) {
  tdm::mail::MailBody content;
  if (send) {
    // The body is either a plain string, taken as the text, or a dictionary of text, HTML and
    // attachments. Attachment data is taken as bytes when it is data and as a string otherwise.
    if (body.isString()) {
      content.text = body.asString();
    } else if (body.isDictionary()) {
      content.text = body[NVMAILSENDER_BODY_TEXT].asString();
      content.html = body[NVMAILSENDER_BODY_HTML].asString();
      for (const tdm::Value& item : body[NVMAILSENDER_BODY_ATTACHMENTS].asArray()) {
        const tdm::Value& data = item[NVMAILSENDER_ATTACHEMENT_DATA];
        content.attachments.push_back({item[NVMAILSENDER_ATTACHEMENT_FILENAME].asString(),
                                       item[NVMAILSENDER_ATTACHEMENT_MIMETYPE].asString(),
                                       data.isData() ? data.asData() : data.asString()});
      }
    } else {
      return fail(kBadBody, "Body should be text or a dictionary of parts");
    }
    std::vector<std::string> checked;
    for (const std::string& recipient : recipients_) {
      std::string address = trimmed(recipient);
      // Each recipient is trimmed and checked before anything is connected. The first bad one ends
      // the send, and naming it in the error shows which one it was.
      if (!isUsableAddress(address)) {
        return fail(kBadAddress, "The recipient \"" + address + "\" is not a plain address");
      }
      checked.push_back(address);
    }
    if (checked.empty()) return fail(kBadAddress, "No recipient");
    // The trimmed list is kept in place of the original.
    recipients_ = checked;
  }
  int result = connect();
  if (result == kSuccess) result = authenticate();
  if (result == kSuccess && send) result = sendMessage(recipients_, subject, content);
  // The connection is dropped on every path, whatever the result.
  disconnect();
  return result;
}

int NVMailSender::sendMessage(const std::vector<std::string>& recipients,
                              const std::string& subject, const tdm::mail::MailBody& body) {
  SmtpReply reply;
  bool replied = false;
  if (!exchange("MAIL FROM:<" + sender_ + ">", &reply, &replied)) {
    return fail(kConnectionFailed, "Error while sending MAIL FROM");
  }
  // The server must accept the sender and then each recipient; the first refusal ends the send
  // with kRefused.
  if (!replied || reply.kind() != 2) {
    return fail(kRefused, "MAIL FROM: " + (replied ? reply.text() : lastError_));
  }
  for (const std::string& recipient : recipients) {
    if (!exchange("RCPT TO:<" + recipient + ">", &reply, &replied)) {
      return fail(kConnectionFailed, "Error while sending RCPT TO");
    }
    if (!replied || reply.kind() != 2) {
      return fail(kRefused,
                  "RCPT TO: <" + recipient + ">: " + (replied ? reply.text() : lastError_));
    }
  }
  if (!exchange("DATA", &reply, &replied))
    return fail(kConnectionFailed, "Error while sending DATA");
  // DATA must be answered with a reply whose kind() is 3 before the message may follow.
  if (!replied || reply.kind() != 3) {
    return fail(kRefused, "DATA: " + (replied ? reply.text() : lastError_));
  }

  tdm::mail::MimeMessage message;
  message.from = sender_;
  message.to = recipients;
  message.subject = subject;
  message.body = body;
  message.contentType = contentType_;
  // The whole message goes out in one write, its end included: a server that hangs up
  // mid-message shows as a missing answer, whatever the timing.
  std::string data = tdm::mail::dataPhase(message.compose());
  // The message body gets whatever remains of the session deadline rather than a single step's,
  // since a large message may take longer than one step.
  MailTransport::Deadline deadline = exchangeDeadline_;
  if (transport_->write(data, deadline) != MailTransport::Status::Ok) {
    return fail(kBodyFailed, "Error while sending mail body (" + transport_->lastError() + ")");
  }
  // The reply is emptied first, so code 0 afterwards means no reply came, and lastError_ is
  // reported instead.
  reply = SmtpReply{};
  if (!readReply(&reply) || reply.kind() != 2) {
    return fail(kRefused,
                "Error at the end of mail: " + (reply.code != 0 ? reply.text() : lastError_));
  }
  // The server has taken the message: what happens to QUIT no longer changes that.
  if (writeLine("QUIT")) readReply(&reply);
  // The success line is logged only after the server has accepted the message.
  tdm::log::log("SMTP: Connect to SMTP server {}:{} success", hostName_, portNumber_);
  return kSuccess;
}
