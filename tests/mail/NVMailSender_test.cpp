// The SMTP client against real servers on 127.0.0.1 (aiosmtpd and scripted ones, see
// smtp_test_server.py), and the pieces of it that have rules of their own.
#include "mail/NVMailSender.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "common/TestSmtpServer.h"
#include "mail/SmtpReply.h"

namespace tdm {
namespace {

using test::TestSmtpServer;

constexpr const char* kSender = "tidemark@backup.example.org";
constexpr const char* kRecipient = "ops@example.org";

class MailSenderTest : public ::testing::Test {
 protected:
  // The server is started once for the whole suite. release hands it to the raw pointer that
  // TearDownTestSuite deletes; when start fails, server_ stays null and reason_ holds why.
  static void SetUpTestSuite() { server_ = TestSmtpServer::start(&reason_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Without a server every test of the fixture is skipped with the reason start gave, instead of
    // failing on a null server_.
    if (server_ == nullptr) GTEST_SKIP() << reason_;
    // Messages from earlier tests are dropped, so each test counts only what it sent itself.
    server_->clearMessages();
  }

  // Settings for a listener of the test server, logging in as the test user.
  static Dictionary settingsFor(const std::string& listener) {
    // Every case starts from this complete, working set of settings and changes only what it
    // tests. The 3 second timeout bounds a case whose server stalls.
    return Dictionary{{NVMAILSENDER_HOSTNAME, "127.0.0.1"},
                      {NVMAILSENDER_PORTNUMBER, server_->port(listener)},
                      {NVMAILSENDER_SENDER, kSender},
                      {NVMAILSENDER_RECIPIENTS, Array{Value(kRecipient)}},
                      {NVMAILSENDER_AUTHORIZATION_TYPE, int{NVMailSender::kAuthDetect}},
                      {NVMAILSENDER_LOGIN, TestSmtpServer::kUser},
                      {NVMAILSENDER_PASSWORD, TestSmtpServer::kPassword},
                      {NVMAILSENDER_TIMEOUT, 3.0},
                      {NVMAILSENDER_SUBJECT, "Test"},
                      {NVMAILSENDER_BODY, "Hello"}};
  }

  static inline TestSmtpServer* server_ = nullptr;
  static inline std::string reason_;
};

// Each case edits the base settings, sends once, and checks two things: the exact code returned,
// and whether exactly one message arrived.
TEST_F(MailSenderTest, EachKindOfServerGivesItsResult) {
  using Edit = std::function<void(Dictionary&)>;
  // auth, password, tls, set and remove each return an edit to apply later, so each row of the
  // table stays one expression. both applies its two edits in order, so the second wins on a
  // shared key.
  auto auth = [](int type) -> Edit {
    return [type](Dictionary& s) { s.set(NVMAILSENDER_AUTHORIZATION_TYPE, type); };
  };
  auto password = [](const char* text) -> Edit {
    return [text](Dictionary& s) { s.set(NVMAILSENDER_PASSWORD, text); };
  };
  auto tls = [](bool starttls, const std::string& trusted) -> Edit {
    return [starttls, trusted](Dictionary& s) {
      s.set(NVMAILSENDER_IS_SECURE, true);
      s.set(NVMAILSENDER_SECURE_STARTTLS, starttls);
      // An empty certificate leaves the key unset, so the connection has only the system's own
      // trust to go by.
      if (!trusted.empty()) s.set(NVMAILSENDER_TRUSTED_CERTIFICATE, trusted);
    };
  };
  auto both = [](Edit a, Edit b) -> Edit {
    return [a, b](Dictionary& s) {
      a(s);
      b(s);
    };
  };
  auto set = [](const char* key, Value value) -> Edit {
    return [key, value](Dictionary& s) { s.set(key, value); };
  };
  auto remove = [](const char* key) -> Edit { return [key](Dictionary& s) { s.remove(key); }; };
  // The certificates are fetched before the table because the tls edits capture them by value.
  const std::string ca = server_->caCertificate();
  const std::string self = server_->selfCertificate();
  Edit none = [](Dictionary&) {};

  struct Case {
    const char* name;
    const char* listener;
    Edit edit;
    int expected;
    bool delivered;  // a message arrives, logged in as the test user
  };
  const Case cases[] = {
      {"offered mechanisms detected (DIGEST-MD5)", "plain", none, 0, true},
      {"LOGIN", "plain", auth(0), 0, true},
      {"PLAIN", "plain", auth(1), 0, true},
      {"CRAM-MD5", "plain", auth(2), 0, true},
      {"DIGEST-MD5", "plain", auth(4), 0, true},
      {"PLAIN detected among LOGIN and PLAIN", "loginplain", none, 0, true},
      {"LOGIN, unknown user", "plain", both(auth(0), set(NVMAILSENDER_LOGIN, "mallory")), 13,
       false},
      {"LOGIN, wrong password", "plain", both(auth(0), password("wrong")), 14, false},
      {"PLAIN, wrong password", "plain", both(auth(1), password("wrong")), 16, false},
      {"CRAM-MD5, wrong password", "plain", both(auth(2), password("wrong")), 12, false},
      {"DIGEST-MD5, wrong password", "plain", both(auth(4), password("wrong")), 12, false},
      {"no usable mechanism", "noauth", none, 16, false},
      {"login without a password", "plain", remove(NVMAILSENDER_PASSWORD), 5, false},
      {"empty password", "plain", password(""), 6, false},
      {"STARTTLS, logins offered only once secure", "starttls", tls(true, ca), 0, true},
      {"plain text to a server that insists on STARTTLS", "starttls", none, 16, false},
      {"STARTTLS refused", "plain", tls(true, ca), 33, false},
      {"IPv6 address", "plain6", set(NVMAILSENDER_HOSTNAME, "::1"), 0, true},
      {"IPv6 address in brackets with its port", "plain6",
       set(NVMAILSENDER_HOSTNAME, "[::1]:" + std::to_string(server_->port("plain6"))), 0, true},
      {"TLS at once", "tls", tls(false, ca), 0, true},
      {"TLS at once, reached by name", "tls",
       both(tls(false, ca), set(NVMAILSENDER_HOSTNAME, "localhost")), 0, true},
      {"TLS, certificate unknown to the system", "tls", tls(false, ""), 35, false},
      {"TLS, the trusted certificate is the server's own", "tlsself", tls(false, self), 0, true},
      {"TLS, certificate not from the trusted one", "tlsself", tls(false, ca), 35, false},
      {"recipient refused", "refusercpt", none, 11, false},
      {"server hangs up mid-message", "closedata", auth(1), 11, false},
      {"replies cut into pieces", "split", auth(1), 0, true},
      {"server never answers", "silent", set(NVMAILSENDER_TIMEOUT, 0.3), 10, false},
      {"no host name", "plain", remove(NVMAILSENDER_HOSTNAME), 1, false},
      {"empty host name", "plain", set(NVMAILSENDER_HOSTNAME, ""), 2, false},
      {"no sender", "plain", remove(NVMAILSENDER_SENDER), 1, false},
      {"recipient that would end the command", "plain",
       set(NVMAILSENDER_RECIPIENTS, Array{Value("a@b.org>\r\nRSET")}), 3, false},
      {"no recipient", "plain", set(NVMAILSENDER_RECIPIENTS, Array{}), 3, false},
      {"body that is not text", "plain", set(NVMAILSENDER_BODY, 12), 18, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A listener with port 0 was not opened. Its case is skipped rather than counted as a failure.
    if (server_->port(c.listener) == 0) continue;  // no IPv6 on this machine
    // Cleared for each case, since all the cases run inside one test and SetUp clears only once
    // before them.
    server_->clearMessages();
    Dictionary settings = settingsFor(c.listener);
    c.edit(settings);
    std::string detail;
    // detail carries the sender's own explanation and is printed only when the code differs.
    EXPECT_EQ(NVMailSender::sendMailWithAttributes(settings, &detail), c.expected) << detail;
    auto received = server_->messages();
    EXPECT_EQ(received.size(), c.delivered ? 1u : 0u);
    // Guarded by the size, so a wrong count gives one failure instead of indexing an empty list.
    if (c.delivered && received.size() == 1) {
      // The login the server recorded shows which account authenticated the delivery.
      EXPECT_EQ(received[0].get("login").asString(), TestSmtpServer::kUser);
    }
  }
}

// Two failures that happen before any SMTP exchange: a refused connection on a port nothing
// listens on, and a host name under .invalid, a domain reserved so that it never resolves.
TEST_F(MailSenderTest, AServerThatIsNotThereOrHasNoAddressIsReported) {
  Dictionary settings = settingsFor("plain");
  settings.set(NVMAILSENDER_PORTNUMBER, server_->closedPort());
  EXPECT_EQ(NVMailSender::sendMailWithAttributes(settings), NVMailSender::kOpenFailed);
  settings.set(NVMAILSENDER_HOSTNAME, "no-such-host.invalid");
  EXPECT_EQ(NVMailSender::sendMailWithAttributes(settings), NVMailSender::kUnreachable);
}

TEST_F(MailSenderTest, TheMessageArrivesWholeAndDecodesToWhatWasSent) {
  // Longer than one encoded word, with characters of two, three and four bytes.
  std::string subject =
      "Sauvegarde « Photos de famille » terminée — 3 éléments en erreur sur le disque "
      "Données 🌊 (mercredi)";
  // Lines that begin with a dot must be doubled by the sender, or they end the DATA section or
  // lose a character. The run of 120 x's is far past 78 characters. So this text comes back
  // unchanged only if it was encoded and then decoded correctly.
  std::string text =
      "Grüße aus dem Backup\n.\n..\n.hidden file\nline with trailing spaces   \n"
      "a = b, and a line longer than any mail line should be, " +
      std::string(120, 'x') + "\nend";
  std::string html = "<p>Grüße &amp; <b>bold</b></p>\n.\n<p>end</p>";
  Dictionary settings = settingsFor("plain");
  // The second recipient has spaces at both ends, and the To header is expected to have them
  // trimmed.
  settings.set(NVMAILSENDER_RECIPIENTS, Array{Value(kRecipient), Value(" second@example.org ")});
  settings.set(NVMAILSENDER_SUBJECT, subject);
  // multipart/alternative is asked for, yet with an attachment present the server is expected to
  // see multipart/mixed at the top level, holding both alternatives and the file.
  settings.set(NVMAILSENDER_CONTENT_TYPE, "multipart/alternative");
  // The length must be given because the bytes start with a NUL, which would otherwise end the
  // string at once. The 10 bytes are three control bytes, a space and "binary".
  std::string bytes("\0\x01\xff binary", 10);
  // The file name has accented letters and double quotes. The name read back is expected to keep
  // the accents and lose the quotes.
  Dictionary attachment{{NVMAILSENDER_ATTACHEMENT_FILENAME, "résumé \"final\".bin"},
                        {NVMAILSENDER_ATTACHEMENT_MIMETYPE, "application/x-test"},
                        {NVMAILSENDER_ATTACHEMENT_DATA, Data{bytes}}};
  settings.set(NVMAILSENDER_BODY, Dictionary{{NVMAILSENDER_BODY_TEXT, text},
                                             {NVMAILSENDER_BODY_HTML, html},
                                             {NVMAILSENDER_BODY_ATTACHMENTS, Array{attachment}}});
  std::string detail;
  // ASSERT stops the test here, since every check below needs the delivered message.
  ASSERT_EQ(NVMailSender::sendMailWithAttributes(settings, &detail), 0) << detail;

  auto received = server_->messages();
  ASSERT_EQ(received.size(), 1u);
  const Dictionary& message = received[0];
  EXPECT_EQ(message.get("subject").asString(), subject);
  EXPECT_EQ(message.get("from").asString(), kSender);
  EXPECT_EQ(message.get("to").asString(), std::string(kRecipient) + ", second@example.org");
  EXPECT_EQ(message.get("mail_from").asString(), kSender);
  EXPECT_EQ(message.get("rcpt_tos").size(), 2u);
  // Only the presence of a Date header is checked, because its value depends on the clock.
  EXPECT_FALSE(message.get("date").asString().empty());
  EXPECT_EQ(message.get("content_type").asString(), "multipart/mixed");
  const Value& parts = message.get("parts");
  EXPECT_EQ(parts["plain"]["content"].asString(), text);
  EXPECT_EQ(parts["plain"]["charset"].asString(), "utf-8");
  EXPECT_EQ(parts["html"]["content"].asString(), html);
  EXPECT_EQ(parts["html"]["charset"].asString(), "utf-8");
  ASSERT_EQ(message.get("attachments").size(), 1u);
  const Value& file = message.get("attachments").at(0);
  EXPECT_EQ(file["filename"].asString(), "résumé final.bin");
  EXPECT_EQ(file["type"].asString(), "application/x-test");
  EXPECT_EQ(file["data"].asData(), bytes);
  // Every line fits the limits mail servers hold to.
  std::istringstream raw(message.get("raw").asString());
  std::string line;
  // getline splits on LF only, so any CR left at a line end counts toward the 78. Headers and
  // encoded bodies alike must stay within that limit.
  while (std::getline(raw, line))
    EXPECT_LE(line.size(), 78u) << line;
}

// Each case feeds its reads in order and checks only the state after the last one. A reply split
// anywhere, even inside its code, must therefore parse the same as one read whole.
TEST(SmtpReplyParserTest, RepliesAreTakenWholeWhateverTheReads) {
  using State = mail::SmtpReplyParser::State;
  struct Case {
    std::vector<std::string> reads;
    State state;
    int code;
    size_t lines;
  };
  // A line with a dash after the code continues the reply. So "250-first", "250-AUTH PLAIN", "250
  // last" makes three lines and ends Complete, while without the last line it stays NeedMore. The
  // Malformed cases are text without a code, a continuation followed by a different code (250 then
  // 251), and more than kMaxReplySize bytes with no line end.
  const Case cases[] = {
      {{"220 ready\r\n"}, State::Complete, 220, 1},
      {{"22", "0 rea", "dy\r", "\n"}, State::Complete, 220, 1},
      {{"250-first\r\n250-AUTH PLAIN\r\n"}, State::NeedMore, 0, 0},
      {{"250-first\r\n", "250-AUTH PLAIN\r\n25", "0 last\r\n"}, State::Complete, 250, 3},
      {{"250\r\n"}, State::Complete, 250, 1},
      {{"250 bare line end\n"}, State::Complete, 250, 1},
      {{"hello\r\n"}, State::Malformed, 0, 0},
      {{"250-a\r\n251 b\r\n"}, State::Malformed, 0, 0},
      {{std::string(mail::SmtpReplyParser::kMaxReplySize + 10, '2')}, State::Malformed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads.front().substr(0, 30));
    mail::SmtpReplyParser parser;
    State state = State::NeedMore;
    for (const std::string& read : c.reads)
      state = parser.feed(read);
    ASSERT_EQ(state, c.state);
    // A code and lines exist only for a Complete reply, so every other state stops here.
    if (state != State::Complete) continue;
    mail::SmtpReply reply = parser.take();
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.lines.size(), c.lines);
  }
  // Bytes after a reply belong to the next one.
  mail::SmtpReplyParser parser;
  // Two replies arrive in one read. take returns the first and leaves the second already parsed,
  // so the state is Complete again without another feed, and NeedMore once both are taken.
  ASSERT_EQ(parser.feed("235 ok\r\n250 next\r\n"), State::Complete);
  EXPECT_EQ(parser.take().code, 235);
  ASSERT_EQ(parser.state(), State::Complete);
  EXPECT_EQ(parser.take().code, 250);
  EXPECT_EQ(parser.state(), State::NeedMore);
}

// Each case builds a sender from settings alone, with no connection, and reads back what it
// derived.
TEST(NVMailSenderSettingsTest, HostPortAndTlsModeFollowTheSettings) {
  struct Case {
    Dictionary settings;
    std::string host;
    int port;
    bool starttls;
  };
  // A port written after the host name is used instead of the default 25. Brackets mark an IPv6
  // address that carries a port, a bare IPv6 address is not split at its colons, and an empty port
  // after the colon falls back to 25. With IS_SECURE, port 465 means TLS from the first byte,
  // while 587 and the default 25 mean STARTTLS; the last case sets SECURE_STARTTLS to get STARTTLS
  // even on 465.
  const Case cases[] = {
      {{{NVMAILSENDER_HOSTNAME, "mail.example.org:2525"}}, "mail.example.org", 2525, false},
      {{{NVMAILSENDER_HOSTNAME, "[2001:db8::1]:587"}}, "2001:db8::1", 587, false},
      {{{NVMAILSENDER_HOSTNAME, "2001:db8::1"}}, "2001:db8::1", 25, false},
      {{{NVMAILSENDER_HOSTNAME, "mail.example.org:"}}, "mail.example.org", 25, false},
      {{{NVMAILSENDER_IS_SECURE, true}, {NVMAILSENDER_PORTNUMBER, 465}}, "", 465, false},
      {{{NVMAILSENDER_IS_SECURE, true}, {NVMAILSENDER_PORTNUMBER, 587}}, "", 587, true},
      {{{NVMAILSENDER_IS_SECURE, true}}, "", 25, true},
      {{{NVMAILSENDER_IS_SECURE, true}, {NVMAILSENDER_HOSTNAME, "m:587"}}, "m", 587, true},
      {{{NVMAILSENDER_IS_SECURE, true},
        {NVMAILSENDER_PORTNUMBER, 465},
        {NVMAILSENDER_SECURE_STARTTLS, true}},
       "",
       465,
       true},
  };
  for (const Case& c : cases) {
    NVMailSender sender(c.settings);
    SCOPED_TRACE(Value(c.settings).debugString());
    EXPECT_EQ(sender.hostName(), c.host);
    EXPECT_EQ(sender.portNumber(), c.port);
    EXPECT_EQ(sender.starttls(), c.starttls);
  }
}

// Only the lines of the EHLO reply are read. The cases expect this ranking: DIGEST-MD5 over
// CRAM-MD5, CRAM-MD5 over PLAIN and LOGIN, and PLAIN over LOGIN. Mechanisms match without regard
// to case and in both the "AUTH x" and "AUTH=x" forms.
TEST(NVMailSenderSettingsTest, TheStrongestOfferedMechanismIsChosen) {
  struct Case {
    std::vector<std::string> lines;
    int expected;
  };
  // A line whose only mechanism is unknown, or whose keyword merely begins with AUTH, gives
  // kAuthNone. The fourth case has no greeting line, so the first line is searched as well.
  const Case cases[] = {
      {{"server", "AUTH LOGIN PLAIN", "8BITMIME"}, NVMailSender::kAuthPlain},
      {{"server", "AUTH=LOGIN"}, NVMailSender::kAuthLogin},
      {{"server", "auth plain cram-md5 login"}, NVMailSender::kAuthCramMD5},
      {{"AUTH DIGEST-MD5 CRAM-MD5"}, NVMailSender::kAuthDigestMD5},
      {{"server", "AUTH XOAUTH2"}, NVMailSender::kAuthNone},
      {{"server", "AUTHENTICATE PLAIN"}, NVMailSender::kAuthNone},
  };
  for (const Case& c : cases) {
    mail::SmtpReply ehlo{250, c.lines};
    EXPECT_EQ(NVMailSender::detectAuthType(ehlo), c.expected) << c.lines.back();
  }
}

}  // namespace
}  // namespace tdm
