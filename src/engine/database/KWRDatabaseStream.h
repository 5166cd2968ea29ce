// The byte streams of the destination database file (doc/destination-database.md): big-endian
// integers and strings of UTF-16 big-endian code units preceded by their length in bytes.
//
// KWRDatabaseInput reads from bytes held in memory and never reads past them: every read
// answers false once the input is short, and stays false (the file is then rejected, never
// read further). Strings are names or identifiers: they are returned as the bytes they stand
// for, undoing the lossless escape of bytes that are not UTF-8 (tdm::escapeNameBytes).
#ifndef TIDEMARK_ENGINE_DATABASE_KWRDATABASESTREAM_H_
#define TIDEMARK_ENGINE_DATABASE_KWRDATABASESTREAM_H_

#include <cstdint>
#include <string>
#include <string_view>

class KWRDatabaseInput {
 public:
  explicit KWRDatabaseInput(std::string_view bytes) : bytes_(bytes) {}

  bool readU8(uint8_t* out);
  bool readU16(uint16_t* out);
  bool readU32(uint32_t* out);
  bool readU64(uint64_t* out);
  bool readBytes(size_t count, std::string_view* out);
  // A length (u16) and that many bytes of UTF-16BE; an odd length fails.
  bool readString(std::string* out);

  bool failed() const { return failed_; }
  size_t remaining() const { return bytes_.size() - offset_; }
  std::string_view rest() const { return bytes_.substr(offset_); }

 private:
  bool take(size_t count, const uint8_t** out);

  std::string_view bytes_;
  size_t offset_ = 0;
  bool failed_ = false;
};

class KWRDatabaseOutput {
 public:
  void writeU8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void writeU16(uint16_t value);
  void writeU32(uint32_t value);
  void writeU64(uint64_t value);
  void writeBytes(std::string_view bytes) { bytes_.append(bytes); }
  // The escaped text of the bytes as UTF-16BE, preceded by its length. False (nothing written)
  // when it is longer than maxBytes.
  bool writeString(std::string_view bytes, size_t maxBytes = 0xffff);

  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// The size of the UTF-16 form of a name (as written by writeString, without its length).
size_t KWRDatabaseStringSize(std::string_view bytes);

#endif  // TIDEMARK_ENGINE_DATABASE_KWRDATABASESTREAM_H_
