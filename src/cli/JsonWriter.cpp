/*
 * Serialises a Value tree into one line of JSON by recursive descent. append switches on the
 * value's type, writes scalars directly and recurses through arrays and dictionaries. Every
 * string, dictionary key, base64 text and formatted date goes through appendString for quoting and
 * escaping. The output is built in one growing std::string, and nothing is shared between calls.
 */
#include "cli/JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "support/Utf.h"

namespace tdm {

namespace {

// JSON text is UTF-8, and a byte that is not (a name may hold one) is written as the escape of
// its escaped form, "\udcXX": lossless, and what a reader that decodes file names with
// surrogate escapes turns back into the byte.
void appendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    size_t valid = validUtf8PrefixLength(text);
    for (unsigned char c : text.substr(0, valid)) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    text.remove_prefix(valid);
    if (!text.empty()) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\udc%02x", static_cast<unsigned char>(text[0]));
      out += buf;
      text.remove_prefix(1);
    }
  }
  out += '"';
}

std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full three-byte group becomes four characters; five bytes, for example, give one group
  // here and a two-byte remainder below, eight characters in all.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // A one-byte remainder yields two characters and "==", and a two-byte remainder yields three
  // characters and "=".
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void append(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Boolean:
      out += value.asBool() ? "true" : "false";
      break;
    case Value::Type::Integer:
      out += std::to_string(value.asInt());
      break;
    case Value::Type::Real: {
      double d = value.asDouble();
      // JSON has no literal for NaN or infinity, so they are written as null; %.17g keeps enough
      // digits for the double to read back exactly.
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      char buf[40];
      snprintf(buf, sizeof buf, "%.17g", d);
      out += buf;
      break;
    }
    case Value::Type::String:
      appendString(out, value.asString());
      break;
    case Value::Type::Data:
      appendString(out, base64(value.asData()));
      break;
    case Value::Type::Date: {
      double unix = value.asDate().toUnix();
      // Fractional seconds are dropped by flooring, so 1.9 s after the epoch prints as second 1,
      // and -0.5 prints as the second before the epoch.
      time_t t = static_cast<time_t>(std::floor(unix));
      struct tm tm;
      gmtime_r(&t, &tm);
      char buf[40];
      strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      appendString(out, buf);
      break;
    }
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.asArray()) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.asDictionary()) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        append(out, element);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string JsonWriter::toJson(const Value& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace tdm
