// The digests and random values of mail authentication (OpenSSL underneath).
#ifndef TIDEMARK_MAIL_MAILDIGESTS_H_
#define TIDEMARK_MAIL_MAILDIGESTS_H_

#include <string>
#include <string_view>

namespace tdm::mail {

// MD5 of the bytes: raw (16 bytes) and as 32 lower-case hexadecimal digits.
std::string md5Hash(std::string_view bytes);
std::string hexMD55Hash(std::string_view bytes);
// Keyed MD5 (HMAC-MD5) of message under key, in hexadecimal: the CRAM-MD5 answer.
std::string md5HashWithSecretKey(std::string_view key, std::string_view message);
// Lower-case hexadecimal of bytes.
std::string hexString(std::string_view bytes);
// count bytes from the system's secure random source, in hexadecimal.
std::string randomHex(size_t count);
// Overwrites the bytes of a string that held a secret (the compiler may not drop it).
void cleanse(std::string& secret);

}  // namespace tdm::mail

#endif  // TIDEMARK_MAIL_MAILDIGESTS_H_
