// Text stored as bytes that any version of the programs reads back the same way: the mail
// login and password in the preferences ("mailSettings", kept readable by root alone).
//
// The stored form starts with a byte-order mark naming its encoding (UTF-8, or UTF-16 in
// either byte order); bytes without one are read in the encoding the caller names. Decoding
// checks the bytes, so that a damaged value is dropped rather than sent as a wrong password.
#ifndef TIDEMARK_SUPPORT_NVCROSSCOMPATIBLEUNICODESTRING_H_
#define TIDEMARK_SUPPORT_NVCROSSCOMPATIBLEUNICODESTRING_H_

#include <optional>
#include <string>
#include <string_view>

class NVCrossCompatibleUnicodeString {
 public:
  enum UnicodeVersion : int { kUTF8 = 8, kUTF16 = 16 };

  static NVCrossCompatibleUnicodeString crossCompatibleUnicodeStringWithData(
      std::string data, int unicodeVersion = kUTF8);
  // The stored form of UTF-8 text.
  static NVCrossCompatibleUnicodeString crossCompatibleUnicodeStringWithString(
      std::string_view text);

  // The bytes to store.
  const std::string& data() const { return data_; }
  // The text as UTF-8; nullopt when the bytes are not valid text of their encoding (or hold a
  // NUL character).
  std::optional<std::string> decodeString() const;

 private:
  NVCrossCompatibleUnicodeString(std::string data, int version)
      : data_(std::move(data)), version_(version) {}

  std::string data_;
  int version_;
};

#endif  // TIDEMARK_SUPPORT_NVCROSSCOMPATIBLEUNICODESTRING_H_
