/*
 * Converts between Values and property-list bytes. Writing turns a Value tree into a libplist node
 * tree and serialises it as XML or binary, returning owned bytes. Reading dispatches on the binary
 * magic to the local readers under a ReadLimits bound. The file helpers wrap these around readFile
 * and writeFileAtomically, and estimatedSize lets callers bound a value's written size before
 * serialising it.
 */
#include "support/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "support/FileUtil.h"
#include "support/PlistReaders.h"
#include "support/Utf.h"

namespace tdm::plist {

namespace {

// Lets a unique_ptr own a libplist root node, so every return path of serialize frees it.
struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Strings are bytes (names that are not valid UTF-8 among them); both forms carry them losslessly
// (doc/names.md): binary as UTF-16 with the escapes U+DC80..U+DCFF, XML in its marked form.
// Returns bytes.c_str() when the form is the bytes themselves, as it is for almost every string.
const char* stringForm(const std::string& bytes, Format format, std::string* storage) {
  bool plain = true;
  for (unsigned char c : bytes) {
    // Tab and newline pass as plain; any other control byte or any byte of 0x80 and up needs the
    // escaped form.
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n')) {
      plain = false;
      break;
    }
  }
  if (plain) return bytes.c_str();
  *storage = format == Format::Xml ? xmlSafeText(bytes) : escapeNameBytes(bytes);
  return storage->c_str();
}

plist_t toNode(const Value& value, Format format, std::string* error) {
  switch (value.type()) {
    case Value::Type::Null:
      setError(error, "property lists cannot hold a null value");
      return nullptr;
    case Value::Type::Boolean:
      return plist_new_bool(value.asBool() ? 1 : 0);
    case Value::Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(value.asInt()));
    case Value::Type::Real:
      return plist_new_real(value.asDouble());
    case Value::Type::String: {
      // storage lives until plist_new_string returns, which is as long as the pointer from
      // stringForm is used.
      std::string storage;
      return plist_new_string(stringForm(value.asString(), format, &storage));
    }
    case Value::Type::Data: {
      const std::string& d = value.asData();
      return plist_new_data(d.data(), d.size());
    }
    case Value::Type::Date: {
      // Built with plist_new_date: the C++ wrapper's Date(timeval) aborts in this libplist.
      // The fraction carries the sign of the seconds, as libplist's own timeval does.
      double s = value.asDate().seconds;
      // Worked cases: -1.5 gives sec -1 and usec -500000, and 2.9999999 rounds usec to 1000000,
      // which the step below carries into sec 3 with usec 0.
      double whole = std::trunc(s);
      if (!(whole >= INT32_MIN && whole <= INT32_MAX)) {  // also refuses NaN
        setError(error, "date out of the property-list range");
        return nullptr;
      }
      auto sec = static_cast<int32_t>(whole);
      auto usec = static_cast<int32_t>(std::llround((s - whole) * 1e6));
      if (usec >= 1000000 || usec <= -1000000) {
        sec += usec > 0 ? 1 : -1;
        usec = 0;
      }
      return plist_new_date(sec, usec);
    }
    case Value::Type::Array: {
      plist_t array = plist_new_array();
      for (const Value& item : value.asArray()) {
        plist_t child = toNode(item, format, error);
        if (child == nullptr) {
          // Freeing the partial array also frees the children already appended, so a failure deep
          // inside leaks nothing.
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, child);
      }
      return array;
    }
    case Value::Type::Dictionary: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : value.asDictionary()) {
        // Nulls are dropped only here. In an array they reach the Null case and fail the whole
        // serialisation.
        if (item.isNull()) continue;
        plist_t child = toNode(item, format, error);
        if (child == nullptr) {
          plist_free(dict);
          return nullptr;
        }
        std::string storage;
        // Keys get the same escaping as string values.
        plist_dict_set_item(dict, stringForm(key, format, &storage), child);
      }
      return dict;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Value> parse(std::string_view bytes, std::string* error) {
  return parse(bytes, kTrustedLimits, error);
}

std::optional<Value> parse(std::string_view bytes, const ReadLimits& limits, std::string* error) {
  if (bytes.empty()) {
    setError(error, "empty property list");
    return std::nullopt;
  }
  // Anything not starting with the binary magic, including garbage, goes to the XML reader, which
  // reports the error.
  if (bytes.starts_with("bplist")) return readBinary(bytes, limits, error);
  return readXml(bytes, limits, error);
}

namespace {

// Adds the size of value to *total; false once *total passes limit.
bool addSize(const Value& value, uint64_t limit, uint64_t* total) {
  // A few bytes of markup or object table for every value, as either format writes it.
  *total += 8;
  switch (value.type()) {
    case Value::Type::String:
      *total += value.asString().size();
      break;
    case Value::Type::Data:
      *total += value.asData().size() * 4 / 3;
      break;
    case Value::Type::Array:
      for (const Value& item : value.asArray()) {
        // Checking the running total before each child stops the walk early. A value that expands
        // to millions of nodes is cut off soon after passing the limit.
        if (*total > limit || !addSize(item, limit, total)) return false;
      }
      break;
    case Value::Type::Dictionary:
      for (const auto& [key, item] : value.asDictionary()) {
        *total += key.size() + 8;
        if (*total > limit || !addSize(item, limit, total)) return false;
      }
      break;
    default:
      break;
  }
  return *total <= limit;
}

}  // namespace

// The result may pass limit by one node's worth. For example, a 300-byte data item alone counts 8
// + 400 = 408.
uint64_t estimatedSize(const Value& value, uint64_t limit) {
  uint64_t total = 0;
  addSize(value, limit, &total);
  return total;
}

std::optional<std::string> serialize(const Value& value, Format format, std::string* error) {
  // Any conversion error is already in *error, so failing here adds no message of its own.
  Node node(toNode(value, format, error));
  if (!node) return std::nullopt;
  char* out = nullptr;
  uint32_t length = 0;
  if (format == Format::Xml) {
    plist_to_xml(node.get(), &out, &length);
  } else {
    plist_to_bin(node.get(), &out, &length);
  }
  if (out == nullptr) {
    setError(error, "property list could not be written");
    return std::nullopt;
  }
  std::string result(out, length);
  // The buffer is freed with the free function that matches the writer that made it.
  if (format == Format::Xml) {
    plist_to_xml_free(out);
  } else {
    plist_to_bin_free(out);
  }
  return result;
}

std::string toXml(const Value& value) {
  return serialize(value, Format::Xml).value_or("");
}

std::string toBinary(const Value& value) {
  return serialize(value, Format::Binary).value_or("");
}

std::optional<Value> readFile(const std::string& path, std::string* error) {
  return readFile(path, kTrustedLimits, error);
}

std::optional<Value> readFile(const std::string& path, const ReadLimits& limits,
                              std::string* error) {
  std::string bytes;
  // A read failure keeps tdm::readFile's message; only a parse failure is prefixed with the path
  // here.
  if (!tdm::readFile(path, &bytes, error)) return std::nullopt;
  std::string reason;
  auto value = parse(bytes, limits, &reason);
  if (!value) setError(error, path + ": " + reason);
  return value;
}

bool writeFile(const std::string& path, const Value& value, Format format, int mode,
               std::string* error) {
  auto bytes = serialize(value, format, error);
  if (!bytes) return false;
  return writeFileAtomically(path, *bytes, mode, error);
}

}  // namespace tdm::plist
