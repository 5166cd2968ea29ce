// The text encodings of a mail message: base64, quoted-printable bodies, encoded words for
// header text that is not plain ASCII, and the dot-stuffing of the SMTP data phase.
#ifndef TIDEMARK_MAIL_MAILENCODING_H_
#define TIDEMARK_MAIL_MAILENCODING_H_

#include <optional>
#include <string>
#include <string_view>

namespace tdm::mail {

// Base64 of bytes; with lineLength > 0, broken into lines of that length joined by CRLF (no
// CRLF after the last).
std::string encodeBase64String(std::string_view bytes, size_t lineLength = 0);
// The bytes of base64 text (white space ignored); nullopt when it is not base64.
std::optional<std::string> decodeBase64String(std::string_view text);

// Quoted-printable text (lines of at most 76 characters, CRLF line ends). Line breaks of the
// text ("\n" or "\r\n") stay line breaks.
std::string quotedPrintable(std::string_view text);

// Header text as it may appear after "Name: " (nameLength is the length of that prefix): the
// text itself when it is short printable ASCII, otherwise UTF-8 encoded words of at most 75
// characters each, on folded lines, cut only between characters, so that a reader decodes the
// whole text whatever its length. Control characters never reach the header as such.
std::string encodeHeaderText(std::string_view text, size_t nameLength);

// The message as the data phase carries it: every line ends in CRLF (a lone LF or CR becomes
// CRLF), a line that begins with "." gets another one in front, and the final ".\r\n" follows.
std::string dataPhase(std::string_view message);

}  // namespace tdm::mail

#endif  // TIDEMARK_MAIL_MAILENCODING_H_
