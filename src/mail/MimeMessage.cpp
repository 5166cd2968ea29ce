/*
 * Builds the text of a MIME message from a MimeMessage: the top-level headers, then one content
 * entity, which is a single text part, a text/HTML multipart, or a mixed multipart with that
 * content first and the attachments after it. The helpers each return a complete entity (its own
 * Content-Type header, an empty line, and a body ending in CRLF), so they can be nested inside
 * multipart. Values that come from outside (MIME types, file names, subject) are filtered or
 * encoded before they reach a header.
 */
#include "mail/MimeMessage.h"

#include <algorithm>

#include "mail/MailDigests.h"
#include "mail/MailEncoding.h"

namespace tdm::mail {

namespace {

// 76 is the longest line length MIME allows for base64 bodies.
constexpr size_t kBase64LineLength = 76;

// "Tue, 04 Mar 2025 09:15:02 +0100", whatever the process's locale.
std::string mailDate(time_t when) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  localtime_r(&when, &tm);
  // tm_gmtoff is in seconds. For example, 3600 becomes 60 minutes and gives "+0100", and -16200
  // becomes -270 minutes and gives "-0430". labs keeps the hours and minutes positive while the
  // sign is written separately.
  long offset = tm.tm_gmtoff / 60;
  char zone[32];
  snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
           std::labs(offset) % 60);
  char text[64];
  // The English day and month names come from the tables rather than strftime, so the date does
  // not change with the locale.
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[tm.tm_wday % 7],
           tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
           zone);
  return text;
}

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

std::string checkedMimeType(const std::string& type) {
  size_t slash = type.find('/');
  // The type needs exactly one slash, with text on both sides, fewer than 128 characters, and only
  // token characters. So "text/plain" passes, while "text", "/x", "a/b/c" and "text/html; x" all
  // become application/octet-stream. This keeps semicolons and quotes out of the header.
  bool valid = slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
               type.size() < 128 &&
               std::all_of(type.begin(), type.end(),
                           [](char c) { return c == '/' || isTokenCharacter(c); }) &&
               type.find('/', slash + 1) == std::string::npos;
  return valid ? type : "application/octet-stream";
}

// The file-name parameters of an attachment: plain when the name is printable ASCII, in the
// extended form (RFC 2231) otherwise. Quotes, backslashes and control characters are dropped.
std::string fileNameParameter(const std::string& attribute, const std::string& name) {
  std::string clean;
  bool ascii = true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Control characters, quotes and backslashes are removed here, so the quoted-string form below
    // needs no escaping.
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') continue;
    if (u >= 0x80) ascii = false;
    clean.push_back(c);
  }
  if (clean.empty()) clean = "attachment";
  if (ascii) return attribute + "=\"" + clean + "\"";
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Example: "Report é.pdf" contains non-ASCII bytes, so it becomes
  // filename*=UTF-8''Report%20%C3%A9.pdf. Each byte that is not a token character, the space
  // included, is written as %XX.
  for (unsigned char u : clean) {
    if (isTokenCharacter(static_cast<char>(u)) && u != '\'' && u < 0x80) {
      encoded.push_back(static_cast<char>(u));
    } else {
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 15];
    }
  }
  return attribute + "*=UTF-8''" + encoded;
}

std::string textPart(const std::string& subtype, const std::string& text) {
  std::string part = "Content-Type: text/" + subtype + "; charset=UTF-8\r\n";
  part += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  part += quotedPrintable(text);
  part += "\r\n";
  return part;
}

std::string attachmentPart(const MailAttachment& attachment) {
  std::string part = "Content-Type: " + checkedMimeType(attachment.mimeType) + "; " +
                     fileNameParameter("name", attachment.filename) + "\r\n";
  part += "Content-Transfer-Encoding: base64\r\n";
  part += "Content-Disposition: attachment; " + fileNameParameter("filename", attachment.filename) +
          "\r\n\r\n";
  part += encodeBase64String(attachment.data, kBase64LineLength);
  part += "\r\n";
  return part;
}

// A multipart entity (its own Content-Type header included). "=_" never occurs in
// quoted-printable or base64 text, so no part can contain a line that looks like the boundary.
std::string multipart(const std::string& type, const std::vector<std::string>& parts) {
  std::string boundary = std::string(MimeMessage::kBoundaryPrefix) + "=_" + randomHex(12);
  // Folded, so that the header line stays within the length mail servers hold to.
  std::string out = "Content-Type: " + type + ";\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  for (const std::string& part : parts) {
    // Every part ends in CRLF, so each delimiter line begins on a line of its own.
    out += "--" + boundary + "\r\n" + part;
  }
  // The closing delimiter carries the trailing "--".
  out += "--" + boundary + "--\r\n";
  return out;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::string MimeMessage::compose() const {
  // With no '@' in the sender, find_last_of gives npos and npos + 1 is 0, so the whole sender is
  // used as the domain.
  std::string domain = from.substr(from.find_last_of('@') + 1);
  std::string message;
  message += "Date: " + mailDate(date != 0 ? date : time(nullptr)) + "\r\n";
  message += "From: " + from + "\r\n";
  // Each further recipient goes on a folded continuation line, which keeps a long list within line
  // limits.
  message += "To: " + joined(to, ",\r\n ") + "\r\n";
  // 9 is the length of "Subject: ", the prefix that encodeHeaderText counts into the first line.
  message += "Subject: " + encodeHeaderText(subject, 9) + "\r\n";
  message += "Message-ID: <" + randomHex(16) + "@" + domain + ">\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += std::string("X-Mailer: ") + kMailerName + "\r\n";

  // The content entity begins with its own Content-Type header, so its headers continue the
  // message's headers. The empty line that ends the message headers is the one the entity itself
  // writes.
  std::string content =
      body.html.empty() ? textPart("plain", body.text)
                        : multipart(contentType == "multipart/mixed" ? "multipart/mixed"
                                                                     : "multipart/alternative",
                                    {textPart("plain", body.text), textPart("html", body.html)});
  if (!body.attachments.empty()) {
    std::vector<std::string> parts = {content};
    for (const MailAttachment& attachment : body.attachments) {
      parts.push_back(attachmentPart(attachment));
    }
    // With attachments, the text or the text/HTML multipart becomes the first part of a mixed
    // multipart.
    content = multipart("multipart/mixed", parts);
  }
  message += content;
  return message;
}

}  // namespace tdm::mail
