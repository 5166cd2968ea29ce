// A mail message in its MIME form: the headers and the body that follow the DATA command
// (before dot-stuffing, see MailEncoding.h).
//
// Text parts are UTF-8, quoted-printable; attachments base64. A text and its HTML form become
// a multipart/alternative; attachments make the message multipart/mixed around it. Header
// text that is not plain ASCII is sent as encoded words; addresses are sent as they are (they
// are checked to be plain ASCII before, see NVMailSender).
#ifndef TIDEMARK_MAIL_MIMEMESSAGE_H_
#define TIDEMARK_MAIL_MIMEMESSAGE_H_

#include <ctime>
#include <string>
#include <vector>

namespace tdm::mail {

struct MailAttachment {
  std::string filename;
  std::string mimeType;  // "type/subtype"; anything else is sent as application/octet-stream
  std::string data;
};

struct MailBody {
  std::string text;
  std::string html;  // empty: no HTML form
  std::vector<MailAttachment> attachments;
};

class MimeMessage {
 public:
  static constexpr const char* kMailerName = "Norvane Mailer 1.1";
  static constexpr const char* kBoundaryPrefix = "Norvane-Mailer-1.1";

  std::string from;
  std::vector<std::string> to;
  std::string subject;
  MailBody body;
  // The multipart type of a message with an HTML form ("multipart/alternative", the default,
  // or "multipart/mixed").
  std::string contentType = "multipart/alternative";
  time_t date = 0;  // 0: now

  // Headers, an empty line and the body, lines ending in CRLF.
  std::string compose() const;
};

}  // namespace tdm::mail

#endif  // TIDEMARK_MAIL_MIMEMESSAGE_H_
