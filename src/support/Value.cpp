/*
 * Implements the Value accessors, copy-on-write mutation, deep equality and debug printing,
 * together with the insertion-ordered Dictionary. A Value holds its variant index as its Type, so
 * the order of the variant alternatives must match the order of the enum. Containers are held by
 * shared_ptr, and mutableArray and mutableDictionary clone them only while they are shared. A
 * Dictionary scans its entries linearly until it reaches kIndexThreshold entries; from then on it
 * keeps a hash index of positions up to date on every write.
 */
#include "support/Value.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <ostream>

namespace tdm {

namespace {

// Shared empty objects let the reference-returning accessors answer a value of the wrong type
// without allocating.
const std::string& emptyString() {
  static const std::string empty;
  return empty;
}

const Array& emptyArray() {
  static const Array empty;
  return empty;
}

const Dictionary& emptyDictionary() {
  static const Dictionary empty;
  return empty;
}

const Value& nullValue() {
  static const Value null;
  return null;
}

// The index stores only the hash of each key, so colliding keys share a bucket and indexOf
// compares the stored strings.
size_t hashKey(std::string_view key) {
  return std::hash<std::string_view>()(key);
}

// Doubles quotes and backslashes with a backslash and writes C0 bytes as \xHH, so a tab becomes
// \x09; bytes from 0x80 up are copied raw.
void appendEscaped(std::string* out, const std::string& s) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out->append(buf);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// Each nesting level indents by two spaces. Elements sit at pad plus two spaces and the closer at
// pad, every element including the last is followed by "," or ";", and empty containers stay on
// one line.
void appendDebug(std::string* out, const Value& v, int indent) {
  std::string pad(static_cast<size_t>(indent) * 2, ' ');
  switch (v.type()) {
    case Value::Type::Null:
      out->append("null");
      break;
    case Value::Type::Boolean:
      out->append(v.asBool() ? "true" : "false");
      break;
    case Value::Type::Integer:
      out->append(std::to_string(v.asInt()));
      break;
    case Value::Type::Real: {
      char buf[40];
      // %.17g prints enough digits for the double to be read back exactly.
      snprintf(buf, sizeof buf, "%.17g", v.asDouble());
      out->append(buf);
      break;
    }
    case Value::Type::String:
      appendEscaped(out, v.asString());
      break;
    case Value::Type::Data: {
      out->append("<");
      static const char* hex = "0123456789abcdef";
      const std::string& d = v.asData();
      // Only the first 64 bytes are shown, followed by an ellipsis.
      for (size_t i = 0; i < d.size() && i < 64; i++) {
        out->push_back(hex[static_cast<unsigned char>(d[i]) >> 4]);
        out->push_back(hex[static_cast<unsigned char>(d[i]) & 15]);
      }
      if (d.size() > 64) out->append("…");
      out->append(">");
      break;
    }
    case Value::Type::Date: {
      // The time is floored to the whole second and printed in UTC, so seconds 0 prints
      // @2001-01-01T00:00:00Z.
      time_t t = static_cast<time_t>(std::floor(v.asDate().toUnix()));
      struct tm tm;
      gmtime_r(&t, &tm);
      char buf[40];
      strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      out->append("@").append(buf);
      break;
    }
    case Value::Type::Array:
      if (v.asArray().empty()) {
        out->append("[]");
        break;
      }
      out->append("[\n");
      for (const Value& e : v.asArray()) {
        out->append(pad).append("  ");
        appendDebug(out, e, indent + 1);
        out->append(",\n");
      }
      out->append(pad).append("]");
      break;
    case Value::Type::Dictionary:
      if (v.asDictionary().empty()) {
        out->append("{}");
        break;
      }
      out->append("{\n");
      for (const auto& [key, e] : v.asDictionary()) {
        out->append(pad).append("  ");
        appendEscaped(out, key);
        out->append(" = ");
        appendDebug(out, e, indent + 1);
        out->append(";\n");
      }
      out->append(pad).append("}");
      break;
  }
}

}  // namespace

Date Date::now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

Value::Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

bool Value::asBool(bool fallback) const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_);
    case Type::Integer:
      return std::get<int64_t>(v_) != 0;
    case Type::Real:
      return std::get<double>(v_) != 0;
    case Type::String: {
      // Property lists written by hand sometimes carry "YES"/"true" strings.
      const std::string& s = asString();
      // Only these exact spellings are recognised; "Yes" or "2" give the fallback.
      if (s == "YES" || s == "yes" || s == "true" || s == "1") return true;
      if (s == "NO" || s == "no" || s == "false" || s == "0") return false;
      return fallback;
    }
    default:
      return fallback;
  }
}

int64_t Value::asInt(int64_t fallback) const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return std::get<int64_t>(v_);
    case Type::Real: {
      double d = std::get<double>(v_);
      // NaN gives the fallback. Values at or beyond ±9.2e18, near the int64 limits, clamp to them.
      // Anything else truncates toward zero, so -2.7 gives -2.
      if (std::isnan(d)) return fallback;
      if (d >= 9.2e18) return INT64_MAX;
      if (d <= -9.2e18) return INT64_MIN;
      return static_cast<int64_t>(d);
    }
    default:
      return fallback;
  }
}

double Value::asDouble(double fallback) const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return static_cast<double>(std::get<int64_t>(v_));
    case Type::Real:
      return std::get<double>(v_);
    case Type::Date:
      // A Date yields its raw seconds since 2001, not Unix time.
      return std::get<tdm::Date>(v_).seconds;
    default:
      return fallback;
  }
}

// The reference points into the shared buffer and stays valid only while some Value still holds
// it.
const std::string& Value::asString() const {
  if (type() != Type::String) return emptyString();
  return *std::get<std::shared_ptr<const std::string>>(v_);
}

std::string Value::asString(std::string_view fallback) const {
  if (type() != Type::String) return std::string(fallback);
  return asString();
}

const std::string& Value::asData() const {
  if (type() != Type::Data) return emptyString();
  return std::get<std::shared_ptr<const tdm::Data>>(v_)->bytes;
}

Date Value::asDate(tdm::Date fallback) const {
  if (type() != Type::Date) return fallback;
  return std::get<tdm::Date>(v_);
}

const Array& Value::asArray() const {
  if (type() != Type::Array) return emptyArray();
  return *std::get<std::shared_ptr<Array>>(v_);
}

const Dictionary& Value::asDictionary() const {
  if (type() != Type::Dictionary) return emptyDictionary();
  return *std::get<std::shared_ptr<Dictionary>>(v_);
}

// A value of another type is replaced by an empty array, dropping its content. A shared array is
// cloned first, so after b = a, b.mutableArray().push_back(x) leaves a unchanged.
Array& Value::mutableArray() {
  if (type() != Type::Array) {
    v_ = std::make_shared<Array>();
  } else if (std::get<std::shared_ptr<Array>>(v_).use_count() > 1) {
    v_ = std::make_shared<Array>(*std::get<std::shared_ptr<Array>>(v_));
  }
  return *std::get<std::shared_ptr<Array>>(v_);
}

Dictionary& Value::mutableDictionary() {
  if (type() != Type::Dictionary) {
    v_ = std::make_shared<Dictionary>();
  } else if (std::get<std::shared_ptr<Dictionary>>(v_).use_count() > 1) {
    v_ = std::make_shared<Dictionary>(*std::get<std::shared_ptr<Dictionary>>(v_));
  }
  return *std::get<std::shared_ptr<Dictionary>>(v_);
}

const Value& Value::operator[](std::string_view key) const {
  return asDictionary().get(key);
}

bool Value::has(std::string_view key) const {
  return asDictionary().has(key);
}

const Value& Value::at(size_t index) const {
  const Array& a = asArray();
  return index < a.size() ? a[index] : nullValue();
}

size_t Value::size() const {
  if (isArray()) return asArray().size();
  if (isDictionary()) return asDictionary().size();
  return 0;
}

// Types must match, so Integer 1, Real 1.0 and Boolean true are all unequal even though asInt
// gives 1 for each. Reals compare with ==, so NaN never equals itself.
bool Value::operator==(const Value& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null:
      return true;
    case Type::Boolean:
      return std::get<bool>(v_) == std::get<bool>(other.v_);
    case Type::Integer:
      return std::get<int64_t>(v_) == std::get<int64_t>(other.v_);
    case Type::Real:
      return std::get<double>(v_) == std::get<double>(other.v_);
    case Type::String:
      return asString() == other.asString();
    case Type::Data:
      return asData() == other.asData();
    case Type::Date:
      return asDate() == other.asDate();
    case Type::Array:
      // Arrays compare element by element in order; dictionaries ignore order.
      return asArray() == other.asArray();
    case Type::Dictionary:
      return asDictionary() == other.asDictionary();
  }
  return false;
}

std::string Value::debugString() const {
  std::string out;
  appendDebug(&out, *this, 0);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Value& value) {
  return out << value.debugString();
}

// Goes through set, so a repeated key keeps its first position and takes the last value.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& e : entries)
    set(e.first, e.second);
}

// An empty index means fewer than kIndexThreshold entries, so the search is a linear scan;
// otherwise only the entries in the key's hash bucket are checked.
ptrdiff_t Dictionary::indexOf(std::string_view key) const {
  if (index_.empty()) {
    for (size_t i = 0; i < entries_.size(); i++) {
      if (entries_[i].first == key) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  auto [first, last] = index_.equal_range(hashKey(key));
  for (auto it = first; it != last; ++it) {
    if (entries_[it->second].first == key) return static_cast<ptrdiff_t>(it->second);
  }
  return -1;
}

void Dictionary::rebuildIndex() {
  index_.clear();
  // Below the threshold the index stays empty, which sends indexOf back to scanning.
  if (entries_.size() < kIndexThreshold) return;
  index_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); i++)
    index_.emplace(hashKey(entries_[i].first), i);
}

const Value& Dictionary::get(std::string_view key) const {
  ptrdiff_t i = indexOf(key);
  return i < 0 ? nullValue() : entries_[static_cast<size_t>(i)].second;
}

const Value* Dictionary::find(std::string_view key) const {
  ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

Value* Dictionary::find(std::string_view key) {
  ptrdiff_t i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].second;
}

// An existing key is overwritten in place. A new key is appended and added to an existing index.
// With 15 entries, adding the 16th triggers a full rebuild that indexes all 16.
void Dictionary::set(std::string_view key, Value value) {
  ptrdiff_t i = indexOf(key);
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  if (!index_.empty()) {
    index_.emplace(hashKey(key), entries_.size() - 1);
  } else if (entries_.size() >= kIndexThreshold) {
    rebuildIndex();
  }
}

bool Dictionary::remove(std::string_view key) {
  ptrdiff_t i = indexOf(key);
  if (i < 0) return false;
  // Erasing shifts every later position down by one, so the whole index is rebuilt. Dropping from
  // 16 entries to 15 discards it.
  entries_.erase(entries_.begin() + i);
  rebuildIndex();
  return true;
}

void Dictionary::clear() {
  entries_.clear();
  index_.clear();
}

// Keys are unique on each side because set never appends a duplicate. Equal sizes plus every key
// found with an equal value therefore means the same pairs.
bool Dictionary::operator==(const Dictionary& other) const {
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const Value* theirs = other.find(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

}  // namespace tdm
