/*
 * Reads a snapshot through ScriptFile::readBytes and converts it to and from its binary
 * property-list form. decode checks the size and type of every field before it builds a snapshot,
 * so a failure never returns a partial result. The stamp's mode and extendedAccess are not
 * encoded, so a decoded snapshot has them at their zero defaults.
 */
#include "support/ScriptSnapshot.h"

#include "support/PropertyList.h"
#include "support/Value.h"

namespace tdm {

std::optional<ScriptSnapshot> ScriptSnapshot::read(const std::string& path, std::string* error) {
  ScriptSnapshot snapshot;
  // Passing false for followLink refuses a symbolic link at the last component, and the bytes and
  // the stamp come from the same descriptor.
  if (!ScriptFile::readBytes(path, false, &snapshot.bytes, &snapshot.stamp, error)) {
    return std::nullopt;
  }
  return snapshot;
}

std::string ScriptSnapshot::encode() const {
  // The unsigned device, inode and owner are stored as signed 64-bit integers, and decode casts
  // them back to their unsigned types.
  Dictionary fields{{"document", Data{bytes}},
                    {"device", static_cast<int64_t>(stamp.device)},
                    {"inode", static_cast<int64_t>(stamp.inode)},
                    {"modificationSeconds", stamp.modificationSeconds},
                    {"modificationNanoseconds", stamp.modificationNanoseconds},
                    {"size", stamp.size},
                    {"owner", static_cast<int64_t>(stamp.owner)}};
  return plist::toBinary(Value(std::move(fields)));
}

std::optional<ScriptSnapshot> ScriptSnapshot::decode(const std::string& encoded,
                                                     std::string* error) {
  auto fail = [&](const std::string& reason) -> std::optional<ScriptSnapshot> {
    if (error != nullptr) *error = "not a script snapshot: " + reason;
    return std::nullopt;
  };
  // The size is checked before parsing, so an oversized input is never handed to the parser.
  if (encoded.size() > kMaxEncodedSize) return fail("too large");
  std::string parseError;
  auto value = plist::parse(encoded, &parseError);
  // A parse failure reports the parser's own reason; a value of another type reports "not a
  // dictionary".
  if (!value || !value->isDictionary()) return fail(value ? "not a dictionary" : parseError);
  const Dictionary& fields = value->asDictionary();
  const Value& document = fields.get("document");
  if (!document.isData()) return fail("no document");
  // Every stamp field must be an integer, and the first one that is not names the reason, for
  // example "not a script snapshot: no inode".
  for (const char* key :
       {"device", "inode", "modificationSeconds", "modificationNanoseconds", "size", "owner"}) {
    if (!fields.get(key).isInteger()) return fail(std::string("no ") + key);
  }
  int64_t owner = fields.get("owner").asInt();
  // The owner is range-checked before the cast to uid_t, so -1 or 4294967296 is refused instead of
  // wrapping to another user.
  if (owner < 0 || owner > static_cast<int64_t>(UINT32_MAX)) return fail("a bad owner");
  ScriptSnapshot snapshot;
  snapshot.bytes = document.asData();
  snapshot.stamp.device = static_cast<uint64_t>(fields.get("device").asInt());
  snapshot.stamp.inode = static_cast<uint64_t>(fields.get("inode").asInt());
  snapshot.stamp.modificationSeconds = fields.get("modificationSeconds").asInt();
  snapshot.stamp.modificationNanoseconds = fields.get("modificationNanoseconds").asInt();
  snapshot.stamp.size = fields.get("size").asInt();
  snapshot.stamp.owner = static_cast<uid_t>(owner);
  return snapshot;
}

}  // namespace tdm
