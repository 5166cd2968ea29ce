/*
 * Wraps OpenSSL for mail authentication: MD5 as raw bytes or hexadecimal, HMAC-MD5 as hexadecimal,
 * secure random hexadecimal, and erasing secrets. Each OpenSSL failure becomes a
 * std::runtime_error.
 */
#include "mail/MailDigests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tdm::mail {

std::string md5Hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // OpenSSL reports the digest length, 16 bytes for MD5, so the returned string holds exactly the
  // digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hexMD55Hash(std::string_view bytes) {
  return hexString(md5Hash(bytes));
}

std::string md5HashWithSecretKey(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The key length is narrowed to int for HMAC's signature; the result buffer holds any digest
  // size.
  if (HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC-MD5 is not available");
  }
  return hexString(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string hexString(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, then low: the byte 0x3A becomes "3a", so the output is twice as long as
    // the input.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string randomHex(size_t count) {
  std::string bytes(count, '\0');
  // count random bytes give 2 × count hex digits: randomHex(8) is 16 characters.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no secure random bytes");
  }
  return hexString(bytes);
}

void cleanse(std::string& secret) {
  // The bytes are overwritten in place before clear(), so the string then reads as empty; an empty
  // string has nothing to overwrite.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace tdm::mail
